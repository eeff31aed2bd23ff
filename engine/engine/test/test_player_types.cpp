// Resources of the wrong type, through the real player over the types game: every reference that
// a setting or a resource's data resolves to a resource of a fixed type is given one of another
// type. The player must refuse it with a line naming the path, its type, the type wanted and what
// named it, and neither crash nor leave a sanitizer report behind; a setting's ends start-up with
// a FATAL line and exit status 1. And a resource that fails to load says which resources named
// it, down from the collection, which fails with that resource's own result.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qvtest/files.h>
#include <qvtest/process.h>

namespace
{
    // The outcome of one player run. RunPlayers returns one for each argument list, at the same
    // index, so a test can pair runs[i] with cases[i].
    struct PlayerRun
    {
        // What Process::Wait returned. The tests expect 0 from a player that got through start-up
        // and ended after its set number of frames, and 1 from one whose start-up was refused.
        int         m_Status;
        // Standard output: the test extension prints every log line there.
        std::string m_Log;
        // Standard error, where the sanitizers report.
        std::string m_Errors;
    };

    std::string Project()
    {
        return std::string(ENGINE_TEST_TYPES_GAME) + "/game.projectc";
    }

    // Runs the test player headless once for each argument list, several at a time.
    std::vector<PlayerRun> RunPlayers(const std::vector<std::vector<std::string>>& arguments)
    {
        // Players are started in batches of this size. The 34 cases of the longest test below run
        // as four batches of 8 and one of 2.
        const size_t PARALLEL = 8;
        // One folder serves every run of the call, as working directory too, so whatever a player
        // must not share with its neighbours carries the run's index in its name: data0,
        // stderr0.txt, data1 and so on.
        std::string dir = qvTest::MakeTestDir("types");
        // Sized up front, because results are stored by index rather than appended. An empty
        // argument list gives an empty result and starts nothing.
        std::vector<PlayerRun> runs(arguments.size());
        for (size_t first = 0; first < arguments.size(); first += PARALLEL)
        {
            // Declared inside the loop, so the batch's Process objects live until their output has
            // been copied into runs and are destroyed before the next batch starts.
            std::vector<std::unique_ptr<qvTest::Process>> processes;
            // The second bound ends a full batch, the first a short one: with 34 lists and first
            // at 32, i takes the values 32 and 33.
            for (size_t i = first; i < arguments.size() && i < first + PARALLEL; ++i)
            {
                std::vector<std::string> argv = {ENGINE_TEST_PLAYER};
                argv.insert(argv.end(), arguments[i].begin(), arguments[i].end());
                argv.push_back(Project());
                // Each player gets its own data folder because up to eight run at the same time.
                // The index is the one in the whole list, not in the batch, so later batches do
                // not meet the folders of earlier ones.
                std::vector<std::string> env = {"DISPLAY=", "ALSOFT_DRIVERS=null",
                                                "XDG_DATA_HOME=" + dir + "/data" + std::to_string(i)};
                // Standard error goes to a file of its own, which keeps sanitizer reports apart
                // from the log lines that the process object collects from standard output.
                processes.emplace_back(
                    new qvTest::Process(argv, env, dir, dir + "/stderr" + std::to_string(i) + ".txt"));
                // An EXPECT, since the ASSERT macros return without a value and cannot be used in
                // a function that returns one. A failed start is recorded and the loop goes on, so
                // processes still holds one entry per index.
                EXPECT_TRUE(processes.back()->Started());
            }
            // Waiting is a second loop so that the whole batch is already running; a wait in the
            // loop above would run the players one after another. The next batch begins when the
            // slowest of this one has been waited for.
            for (size_t i = first; i < first + processes.size(); ++i)
            {
                // The position in the batch is i - first: with first at 8, run 10 is processes[2].
                qvTest::Process& process = *processes[i - first];
                // Wait comes before both reads, so that the log and the error file are taken after
                // the player has ended. The lines the tests look for may be among the last it
                // writes.
                runs[i].m_Status = process.Wait(120000);
                runs[i].m_Log = process.Output();
                runs[i].m_Errors = qvTest::ReadText(dir + "/stderr" + std::to_string(i) + ".txt");
            }
        }
        return runs;
    }

    // Nothing went wrong underneath: no assertion, no sanitizer report.
    void ExpectCleanRun(const PlayerRun& run, const std::string& name)
    {
        // A run can end with the expected status and still have left one of these, so the tests
        // call this besides their own checks. "runtime error:" is how the undefined behaviour
        // sanitizer words its reports. In a build without sanitizers those three signs cannot
        // appear, and the check covers assertions alone.
        for (const char* sign : {"Assertion failed", "AddressSanitizer", "LeakSanitizer", "runtime error:"})
        {
            // Both streams are searched, since an assertion or a report may land in either. The
            // name goes into the message because one test checks many runs.
            EXPECT_EQ(run.m_Log.find(sign), std::string::npos) << name << ": " << sign << "\n" << run.m_Log;
            EXPECT_EQ(run.m_Errors.find(sign), std::string::npos) << name << ": " << sign << "\n" << run.m_Errors;
        }
    }

    // The option that makes the player start with the given collection in place of the one its
    // project file names. It stands before the project on the command line, where RunPlayers puts
    // every option.
    std::string MainCollection(const std::string& path)
    {
        return "--config=bootstrap.main_collection=" + path;
    }

    // Lets a player that starts up properly end by itself with status 0. A wrong reference that
    // slips through then shows as 0 where 1 was expected, instead of as a player that keeps
    // running.
    const char EXIT_AFTER_FRAMES[] = "--config=test.exit_after_frames=3";

    // A case collection: the player is refused the collection at start-up.
    std::string FatalCase(const std::string& name)
    {
        // For "gui_fonts" this is the line that names '/cases/gui_fonts.collectionc'. The file
        // name must equal the case name. The engine's fatal line names what the setting asked for,
        // not the resource deeper down that was refused.
        return "FATAL:ENGINE: Could not load '/cases/" + name +
               ".collectionc' named by the setting bootstrap.main_collection.\n";
    }

    // The line of a refused reference of the case's one component (kind its extension), which
    // the case's game object and collection named.
    std::string RefusedLine(const std::string& path, const std::string& type, const std::string& field,
                            const std::string& owner, const std::string& name, const std::string& wanted)
    {
        // The type and wanted arguments bring their own article, "a goc" or "an input_bindingc".
        // With the gui_script case the line reads: /main/main.scriptc is a scriptc resource where
        // the script of /cases/gui_script.guic, named by /cases/gui_script.goc, named by
        // /cases/gui_script.collectionc, expects a gui_scriptc. It fits chains of exactly this
        // depth; cases with a longer or shorter chain spell their line out.
        return "ERROR:RESOURCE: " + path + " is " + type + " resource where the " + field + " of " + owner +
               ", named by /cases/" + name + ".goc, named by /cases/" + name + ".collectionc, expects " + wanted +
               "\n";
    }
}

// The counterpart of the refusals below: no setting is replaced, so a type check that turned down
// a right reference would show here.
TEST(PlayerTypes, the_types_game_runs_with_every_reference_of_the_types_it_wants)
{
    std::vector<PlayerRun> runs = RunPlayers({{EXIT_AFTER_FRAMES}});
    EXPECT_EQ(runs[0].m_Status, 0) << runs[0].m_Log;
    EXPECT_NE(runs[0].m_Log.find("types main up"), std::string::npos) << runs[0].m_Log;
    // Status 0 does not rule out a refused reference, as the collision shape test shows, so no
    // error line of any domain may appear.
    EXPECT_EQ(runs[0].m_Log.find("ERROR:"), std::string::npos) << runs[0].m_Log;
    ExpectCleanRun(runs[0], "main");
}

// Here the refused resource is named by a setting and by no other resource, so the error line ends
// without a "named by" chain.
TEST(PlayerTypes, a_setting_naming_a_resource_of_another_type_ends_start_up_with_a_fatal_line_and_1)
{
    struct Case
    {
        std::string m_Setting;
        std::string m_Path;
        // The type and the wanted type are written with their article, as they stand in the log
        // line.
        std::string m_Type;
        std::string m_Wanted;
    };
    const Case cases[] = {
        {"bootstrap.main_collection", "/main/main.scriptc", "a scriptc", "a collectionc"},
        {"bootstrap.main_collection", "/main/main.goc", "a goc", "a collectionc"},
        {"bootstrap.main_collection", "/main/hero.spritec", "a spritec", "a collectionc"},
        {"bootstrap.render", "/main/main.goc", "a goc", "a renderc"},
        {"bootstrap.render", "/main/main.collectionc", "a collectionc", "a renderc"},
        {"input.game_binding", "/main/main.collectionc", "a collectionc", "an input_bindingc"},
        {"display.display_profiles", "/builtins/materials/sprite.materialc", "a materialc", "a display_profilesc"},
        {"input.gamepads", "/input/game.input_bindingc", "an input_bindingc", "a gamepadsc"},
    };
    std::vector<std::vector<std::string>> arguments;
    for (const Case& c : cases)
        arguments.push_back({"--config=" + c.m_Setting + "=" + c.m_Path, EXIT_AFTER_FRAMES});
    std::vector<PlayerRun> runs = RunPlayers(arguments);
    // RunPlayers keeps the order of the argument lists, so the same index finds the case and its
    // run.
    for (size_t i = 0; i < runs.size(); ++i)
    {
        const Case& c = cases[i];
        const PlayerRun& run = runs[i];
        std::string name = c.m_Setting + "=" + c.m_Path;
        EXPECT_EQ(run.m_Status, 1) << name << "\n" << run.m_Log;
        // For the second case: /main/main.goc is a goc resource where the setting
        // bootstrap.main_collection expects a collectionc. Status 1 is the same for every case, so
        // this line is what shows that the intended check ended the run.
        std::string refused = "ERROR:RESOURCE: " + c.m_Path + " is " + c.m_Type + " resource where the setting " +
                              c.m_Setting + " expects " + c.m_Wanted + "\n";
        EXPECT_NE(run.m_Log.find(refused), std::string::npos) << name << "\n" << run.m_Log;
        std::string fatal = "FATAL:ENGINE: Could not load '" + c.m_Path + "' named by the setting " + c.m_Setting + ".\n";
        EXPECT_NE(run.m_Log.find(fatal), std::string::npos) << name << "\n" << run.m_Log;
        ExpectCleanRun(run, name);
    }
}

// Each case is a small collection of its own whose chain ends in one reference of the wrong type.
// The player starts with that collection, so the refusal has to travel up through every resource
// of the chain and end start-up.
TEST(PlayerTypes, a_resource_naming_one_of_another_type_is_refused_with_the_path_the_type_and_who_named_it)
{
    struct Case
    {
        // The case's collection, game object and component are /cases/<name>.collectionc ... .
        std::string m_Name;
        // The refusing line.
        std::string m_Line;
    };
    // Builds the path of the resource that holds the wrong reference, the owner argument of
    // RefusedLine.
    auto component = [](const std::string& name, const std::string& extension) {
        return "/cases/" + name + "." + extension;
    };
    const std::string SPRITE_MATERIAL = "/builtins/materials/sprite.materialc";
    // How the expected line is written depends on the depth of the reference. One held by the
    // component itself uses RefusedLine; the prototype of a collection has a shorter chain, and
    // the texture of a texture set or the program of a material a longer one, so those are written
    // out. In go_component the material stands where a component belongs, so the line comes from
    // the game object domain and gives the type as 'material', without the final c.
    const Case cases[] = {
        {"collection_prototype", "ERROR:RESOURCE: /main/hero.spritec is a spritec resource where the prototype of "
                                 "/cases/collection_prototype.collectionc expects a goc\n"},
        {"go_component", "ERROR:GAMEOBJECT: Failed to find component type for 'material'/'" + SPRITE_MATERIAL + "'\n"},
        {"sprite_tile_set", RefusedLine(SPRITE_MATERIAL, "a materialc", "tile_set", component("sprite_tile_set", "spritec"),
                                        "sprite_tile_set", "a texturesetc")},
        {"sprite_material", RefusedLine("/main/atlas.texturesetc", "a texturesetc", "material",
                                        component("sprite_material", "spritec"), "sprite_material", "a materialc")},
        {"textureset_texture",
         "ERROR:RESOURCE: " + SPRITE_MATERIAL + " is a materialc resource where the texture of "
         "/cases/textureset_texture.texturesetc, named by /cases/textureset_texture.spritec, named by "
         "/cases/textureset_texture.goc, named by /cases/textureset_texture.collectionc, expects a texturec\n"},
        {"material_vertex_program",
         "ERROR:RESOURCE: /builtins/materials/sprite.fpc is a fpc resource where the vertex_program of "
         "/cases/material_vertex_program.materialc, named by /cases/material_vertex_program.spritec, named by "
         "/cases/material_vertex_program.goc, named by /cases/material_vertex_program.collectionc, expects a vpc\n"},
        {"material_fragment_program",
         "ERROR:RESOURCE: /builtins/materials/sprite.vpc is a vpc resource where the fragment_program of "
         "/cases/material_fragment_program.materialc, named by /cases/material_fragment_program.spritec, named by "
         "/cases/material_fragment_program.goc, named by /cases/material_fragment_program.collectionc, expects a fpc\n"},
        {"tilemap_tile_set", RefusedLine("/builtins/materials/tile_map.materialc", "a materialc", "tile_set",
                                         component("tilemap_tile_set", "tilemapc"), "tilemap_tile_set", "a texturesetc")},
        {"tilemap_material", RefusedLine("/main/tiles.texturesetc", "a texturesetc", "material",
                                         component("tilemap_material", "tilemapc"), "tilemap_material", "a materialc")},
        {"label_material", RefusedLine("/builtins/fonts/system_font.fontc", "a fontc", "material",
                                       component("label_material", "labelc"), "label_material", "a materialc")},
        {"label_font", RefusedLine("/builtins/materials/label.materialc", "a materialc", "font",
                                   component("label_font", "labelc"), "label_font", "a fontc")},
        {"font_material",
         "ERROR:RESOURCE: /main/atlas.texturec is a texturec resource where the material of /cases/font_material.fontc, "
         "named by /cases/font_material.labelc, named by /cases/font_material.goc, named by "
         "/cases/font_material.collectionc, expects a materialc\n"},
        {"particlefx_tile_source", RefusedLine("/main/particle.materialc", "a materialc", "tile_source",
                                               component("particlefx_tile_source", "particlefxc"),
                                               "particlefx_tile_source", "a texturesetc")},
        {"particlefx_material", RefusedLine("/main/atlas.texturesetc", "a texturesetc", "material",
                                            component("particlefx_material", "particlefxc"), "particlefx_material",
                                            "a materialc")},
        {"sound_sound", RefusedLine("/main/crate.goc", "a goc", "sound", component("sound_sound", "soundc"), "sound_sound",
                                    "a wavc or oggc")},
        {"factory_prototype", RefusedLine("/main/pair.collectionc", "a collectionc", "prototype",
                                          component("factory_prototype", "factoryc"), "factory_prototype", "a goc")},
        {"factory_dynamic_prototype", RefusedLine("/main/hero.spritec", "a spritec", "prototype",
                                                  component("factory_dynamic_prototype", "factoryc"),
                                                  "factory_dynamic_prototype", "a goc")},
        {"collectionfactory_prototype", RefusedLine("/main/crate.goc", "a goc", "prototype",
                                                    component("collectionfactory_prototype", "collectionfactoryc"),
                                                    "collectionfactory_prototype", "a collectionc")},
        {"collectionfactory_instance",
         "ERROR:RESOURCE: /main/hero.spritec is a spritec resource where the prototype of /cases/spawned.collectionc, "
         "named by /cases/collectionfactory_instance.collectionfactoryc, named by "
         "/cases/collectionfactory_instance.goc, named by /cases/collectionfactory_instance.collectionc, expects a goc\n"},
        {"collectionproxy_collection", RefusedLine("/main/crate.goc", "a goc", "collection",
                                                   component("collectionproxy_collection", "collectionproxyc"),
                                                   "collectionproxy_collection", "a collectionc")},
        {"gui_script", RefusedLine("/main/main.scriptc", "a scriptc", "script", component("gui_script", "guic"),
                                   "gui_script", "a gui_scriptc")},
        {"gui_material", RefusedLine("/main/atlas.texturesetc", "a texturesetc", "material",
                                     component("gui_material", "guic"), "gui_material", "a materialc")},
        {"gui_fonts", RefusedLine("/builtins/materials/gui.materialc", "a materialc", "fonts",
                                  component("gui_fonts", "guic"), "gui_fonts", "a fontc")},
        {"gui_textures", RefusedLine("/builtins/materials/gui.materialc", "a materialc", "textures",
                                     component("gui_textures", "guic"), "gui_textures", "a texturec or texturesetc")},
        {"gui_particlefxs", RefusedLine("/main/hero.spritec", "a spritec", "particlefxs",
                                        component("gui_particlefxs", "guic"), "gui_particlefxs", "a particlefxc")},
        {"model_rig_scene", RefusedLine("/main/model.materialc", "a materialc", "rig_scene",
                                        component("model_rig_scene", "modelc"), "model_rig_scene", "a rigscenec")},
        {"model_material", RefusedLine("/main/shape.rigscenec", "a rigscenec", "material",
                                       component("model_material", "modelc"), "model_material", "a materialc")},
        {"model_textures", RefusedLine("/main/model.materialc", "a materialc", "textures",
                                       component("model_textures", "modelc"), "model_textures", "a texturec")},
        {"mesh_material", RefusedLine("/main/atlas.texturec", "a texturec", "material", component("mesh_material", "meshc"),
                                      "mesh_material", "a materialc")},
        {"mesh_vertices", RefusedLine("/main/atlas.texturec", "a texturec", "vertices", component("mesh_vertices", "meshc"),
                                      "mesh_vertices", "a bufferc")},
    };
    // A rig scene is named by a model, one level further down.
    struct RigCase
    {
        // Names the field in the log line and, after "rigscene_", the case's files.
        std::string m_Field;
        std::string m_Wanted;
    };
    // All four are given /main/atlas.texturec, which is none of the types wanted here. A texturec
    // is not a texturesetc either, so it serves for texture_set as well.
    const RigCase rig_cases[] = {
        {"mesh_set", "a meshsetc"},
        {"skeleton", "a skeletonc"},
        {"animation_set", "an animationsetc"},
        {"texture_set", "a texturesetc"},
    };
    // The rig scene cases are appended to a copy of the table, so that they share its batches and
    // its checks.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    for (const RigCase& r : rig_cases)
    {
        // The field mesh_set gives rigscene_mesh_set, and the chain then runs from that name's
        // .rigscenec through .modelc and .goc to .collectionc.
        std::string name = "rigscene_" + r.m_Field;
        all.push_back({name, "ERROR:RESOURCE: /main/atlas.texturec is a texturec resource where the " + r.m_Field +
                                 " of /cases/" + name + ".rigscenec, named by /cases/" + name + ".modelc, named by /cases/" +
                                 name + ".goc, named by /cases/" + name + ".collectionc, expects " + r.m_Wanted + "\n"});
    }

    // Built from the joined list, not from the table, since the checks below index it with the
    // same i.
    std::vector<std::vector<std::string>> arguments;
    for (const Case& c : all)
        arguments.push_back({MainCollection("/cases/" + c.m_Name + ".collectionc"), EXIT_AFTER_FRAMES});
    std::vector<PlayerRun> runs = RunPlayers(arguments);
    for (size_t i = 0; i < runs.size(); ++i)
    {
        const Case& c = all[i];
        const PlayerRun& run = runs[i];
        // Factories, collection factories and collection proxies are held to this too: although
        // they name something to be created or loaded later, a wrong type there has to end
        // start-up.
        EXPECT_EQ(run.m_Status, 1) << c.m_Name << "\n" << run.m_Log;
        // The expected text ends with a line break, so a line that goes on after the wanted type
        // does not match.
        EXPECT_NE(run.m_Log.find(c.m_Line), std::string::npos) << c.m_Name << " lacks " << c.m_Line << run.m_Log;
        EXPECT_NE(run.m_Log.find(FatalCase(c.m_Name)), std::string::npos) << c.m_Name << "\n" << run.m_Log;
        // Refused, not misread: the collection fails with the reference's result.
        EXPECT_EQ(run.m_Log.find("FORMAT_ERROR"), std::string::npos) << c.m_Name << "\n" << run.m_Log;
        ExpectCleanRun(run, c.m_Name);
    }
}

// Unlike the references above, this one is not fatal: the refusal is logged as an error with its
// full chain, yet the collection loads and the player runs its three frames.
TEST(PlayerTypes, a_collision_shape_of_another_type_adds_no_shape_and_the_object_keeps_its_own)
{
    // The collection, the game object and the component share this name, as RefusedLine requires.
    const std::string name = "collisionobject_collision_shape";
    std::vector<PlayerRun> runs = RunPlayers({{MainCollection("/cases/" + name + ".collectionc"), EXIT_AFTER_FRAMES}});
    const PlayerRun& run = runs[0];
    EXPECT_EQ(run.m_Status, 0) << run.m_Log;
    EXPECT_NE(run.m_Log.find(RefusedLine("/main/hero.spritec", "a spritec", "collision_shape",
                                         "/cases/" + name + ".collisionobjectc", name, "a tilemapc")),
              std::string::npos)
        << run.m_Log;
    ExpectCleanRun(run, name);
}

// The setting names the render resource directly, so the chain stops there and RefusedLine, which
// adds a game object and a collection, does not fit.
TEST(PlayerTypes, a_render_prototype_naming_a_script_or_material_of_another_type_ends_start_up)
{
    struct Case
    {
        std::string m_Render;
        std::string m_Line;
    };
    const Case cases[] = {
        {"/cases/render_script.renderc", "ERROR:RESOURCE: /main/main.scriptc is a scriptc resource where the script of "
                                         "/cases/render_script.renderc expects a render_scriptc\n"},
        {"/cases/render_materials.renderc", "ERROR:RESOURCE: /main/atlas.texturesetc is a texturesetc resource where the "
                                            "materials of /cases/render_materials.renderc expects a materialc\n"},
    };
    std::vector<std::vector<std::string>> arguments;
    // The main collection stays the project's own, so the render resource is the one thing changed
    // against the run that must succeed.
    for (const Case& c : cases)
        arguments.push_back({"--config=bootstrap.render=" + c.m_Render, EXIT_AFTER_FRAMES});
    std::vector<PlayerRun> runs = RunPlayers(arguments);
    for (size_t i = 0; i < runs.size(); ++i)
    {
        const PlayerRun& run = runs[i];
        EXPECT_EQ(run.m_Status, 1) << cases[i].m_Render << "\n" << run.m_Log;
        EXPECT_NE(run.m_Log.find(cases[i].m_Line), std::string::npos) << run.m_Log;
        // The fatal line names the render resource given in the setting, while the error line
        // above names the script or material inside it. Both are needed to see what failed and who
        // asked for it.
        EXPECT_NE(run.m_Log.find("FATAL:ENGINE: Could not load '" + cases[i].m_Render +
                                 "' named by the setting bootstrap.render.\n"),
                  std::string::npos)
            << run.m_Log;
        ExpectCleanRun(run, cases[i].m_Render);
    }
}

// These references fail for another reason than a wrong type: the file is not there or its
// extension is unknown. The result of the innermost failure must come up unchanged to the
// collection.
TEST(PlayerTypes, a_texture_set_or_module_that_fails_is_named_with_the_chain_down_from_the_collection_and_its_result)
{
    struct Case
    {
        std::string              m_Name;
        // The result's name as the collection's own line must give it.
        std::string              m_Result;
        // Every one of these must be in the log; their order is not checked.
        std::vector<std::string> m_Lines;
    };
    // The chain as seen from the missing texture set, nearest owner first. It gets shorter on the
    // way up: the sprite's line names the game object and the collection, the game object's line
    // the collection alone, and the collection's line no one.
    const std::string MISSING_CHAIN = "named by /cases/chain_missing.spritec, named by /cases/chain_missing.goc, named by "
                                      "/cases/chain_missing.collectionc";
    // Kept without brackets because the unknown type's line puts the path and a comma before the
    // chain, inside the same pair.
    const std::string UNKNOWN_CHAIN = "named by /cases/chain_unknown.spritec, named by /cases/chain_unknown.goc, named by "
                                      "/cases/chain_unknown.collectionc";
    // The first case checks the line of every level. The other two check the innermost line, and
    // the collection's line is checked for all three in the loop below. In chain_unknown the
    // reference ends in .textureset, without the final c, which is the type the log calls unknown.
    const Case cases[] = {
        {"chain_missing",
         "RESOURCE_NOT_FOUND",
         {"WARNING:RESOURCE: Resource not found: /cases/missing.texturesetc (" + MISSING_CHAIN + ")\n",
          "WARNING:RESOURCE: Unable to create resource: /cases/chain_missing.spritec: RESOURCE_NOT_FOUND (named by "
          "/cases/chain_missing.goc, named by /cases/chain_missing.collectionc)\n",
          "WARNING:RESOURCE: Unable to create resource: /cases/chain_missing.goc: RESOURCE_NOT_FOUND (named by "
          "/cases/chain_missing.collectionc)\n"}},
        {"chain_unknown",
         "UNKNOWN_RESOURCE_TYPE",
         {"ERROR:RESOURCE: Unknown resource type: textureset (/cases/chain_unknown.textureset, " + UNKNOWN_CHAIN + ")\n"}},
        // A script's required module is named the same way.
        {"chain_module",
         "RESOURCE_NOT_FOUND",
         {"WARNING:RESOURCE: Resource not found: /cases/gone.luac (named by /cases/chain_module.scriptc, named by "
          "/cases/chain_module.goc, named by /cases/chain_module.collectionc)\n"}},
    };
    std::vector<std::vector<std::string>> arguments;
    for (const Case& c : cases)
        arguments.push_back({MainCollection("/cases/" + c.m_Name + ".collectionc"), EXIT_AFTER_FRAMES});
    std::vector<PlayerRun> runs = RunPlayers(arguments);
    for (size_t i = 0; i < runs.size(); ++i)
    {
        const Case& c = cases[i];
        const PlayerRun& run = runs[i];
        EXPECT_EQ(run.m_Status, 1) << run.m_Log;
        for (const std::string& line : c.m_Lines)
            EXPECT_NE(run.m_Log.find(line), std::string::npos) << c.m_Name << " lacks " << line << run.m_Log;
        // The collection, whose own data is sound, fails with the texture set's result.
        EXPECT_NE(run.m_Log.find("WARNING:RESOURCE: Unable to create resource: /cases/" + c.m_Name +
                                 ".collectionc: " + c.m_Result + "\n"),
                  std::string::npos)
            << run.m_Log;
        // A level that reported the failure below it as bad data of its own would put this result
        // in the log.
        EXPECT_EQ(run.m_Log.find("FORMAT_ERROR"), std::string::npos) << run.m_Log;
        ExpectCleanRun(run, c.m_Name);
    }
}

// Start-up succeeds with chain_async, and the broken collection of the test above is loaded from
// there. Its chain must read as it does at start-up, ending at chain_missing.collectionc without
// going on to the collection that holds the proxy.
TEST(PlayerTypes, a_collection_loaded_by_a_proxy_in_the_background_names_the_same_chain)
{
    // Thirty frames instead of three, since the load goes on while the game runs and has to have
    // failed before the player exits.
    std::vector<PlayerRun> runs =
        RunPlayers({{MainCollection("/cases/chain_async.collectionc"), "--config=test.exit_after_frames=30"}});
    const PlayerRun& run = runs[0];
    // A failed load in the background is an error of the proxy, not of start-up, so the player
    // ends normally.
    EXPECT_EQ(run.m_Status, 0) << run.m_Log;
    // The missing file, the collection's result and the proxy's own error: the last shows that the
    // failure was passed on to the component that asked for the load.
    for (const std::string& line : {
             std::string("WARNING:RESOURCE: Resource not found: /cases/missing.texturesetc (named by "
                         "/cases/chain_missing.spritec, named by /cases/chain_missing.goc, named by "
                         "/cases/chain_missing.collectionc)\n"),
             std::string("WARNING:RESOURCE: Unable to create resource: /cases/chain_missing.collectionc: "
                         "RESOURCE_NOT_FOUND\n"),
             std::string("ERROR:GAMESYS: The collection /cases/chain_missing.collectionc could not be loaded.\n"),
         })
        EXPECT_NE(run.m_Log.find(line), std::string::npos) << "lacks " << line << run.m_Log;
    EXPECT_EQ(run.m_Log.find("FORMAT_ERROR"), std::string::npos) << run.m_Log;
    ExpectCleanRun(run, "chain_async");
}
