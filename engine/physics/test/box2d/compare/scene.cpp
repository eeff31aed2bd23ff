/*
 * Reads a scene file into a Scene, writes result lines, and drives a runner from the command line.
 * ParseScene splits the text into words, converts the numeric tail of a command, then checks its
 * length and hands it to the joint, world, shape, placement or query branch. Names are resolved to
 * indices as each line is read, so a definition has to precede its use, and the runners index
 * their tables without checking again. RunnerMain ties it together: load, prepare, open the
 * output, run the queries, then the world if there is one.
 */
#include "scene.h"

#include <stdlib.h>
#include <string.h>

#include <sstream>

namespace qvCompare
{
    namespace
    {
        // The entire token must be a number: "1.5x" stops at the x and fails. An empty token needs
        // its own test because strtof leaves end at the terminator there, which would look like
        // success.
        bool ReadFloat(const std::string& token, float* out)
        {
            char* end = 0;
            *out = strtof(token.c_str(), &end);
            return !token.empty() && *end == 0;
        }

        // Like the other finders, a linear search that gives the first match, or -1 when the name
        // is unknown. Callers test for -1 before they store or use the index.
        int FindShape(const Scene& scene, const std::string& name)
        {
            for (size_t i = 0; i < scene.m_Shapes.size(); ++i)
                if (scene.m_Shapes[i].m_Name == name)
                    return (int)i;
            return -1;
        }

        // Placement names are not checked for repeats when they are added, so a repeated name
        // resolves to the first one.
        int FindPlacement(const Scene& scene, const std::string& name)
        {
            for (size_t i = 0; i < scene.m_Placements.size(); ++i)
                if (scene.m_Placements[i].m_Name == name)
                    return (int)i;
            return -1;
        }

        int FindBody(const Scene& scene, const std::string& name)
        {
            for (size_t i = 0; i < scene.m_Bodies.size(); ++i)
                if (scene.m_Bodies[i].m_Name == name)
                    return (int)i;
            return -1;
        }

        // Where a command's numbers start, and how many it takes (-1: any).
        struct Arity
        {
            const char* m_Command;
            // Index of the first numeric word, counting the command itself as word 0. Words before
            // it are names and are not converted.
            size_t m_FirstNumber;
            int m_Numbers;
        };
        // "fixture BODY SHAPE density friction restitution" has its first number at word 3 and
        // takes three, so a valid line has exactly 6 words. ParseWorldCommand relies on these
        // counts when it reads t[1], t[2] and numbers without checking sizes.
        const Arity kWorldArity[] = {
            {"world", 1, 2},    {"body", 3, 3},  {"fixture", 3, 3}, {"velocity", 2, 3},  {"damping", 2, 2},
            {"bullet", 2, 0},   {"step", 1, 1},  {"watch", 2, 0},   {"impulses", 1, 0}, {"contacts", 1, 0},
            {"motor", 2, 2},    {"target", 2, 2},
        };

        // Joint kinds: their names, where their numbers start and how many they take.
        struct JointArity
        {
            const char* m_Name;
            JointKind m_Kind;
            size_t m_FirstNumber;
            int m_Numbers;
        };
        // A joint line is "joint NAME KIND BODY BODY numbers", which puts the first number at word
        // 5. A gear names two joints after the bodies, so its single number, the ratio, is word 7.
        // The counts must agree with the n[] indices read in MakeJoint and MakeSpringJoint.
        const JointArity kJointArity[] = {
            {"revolute", JOINT_REVOLUTE, 5, 2}, {"prismatic", JOINT_PRISMATIC, 5, 6}, {"distance", JOINT_DISTANCE, 5, 6},
            {"rope", JOINT_ROPE, 5, 5},         {"weld", JOINT_WELD, 5, 4},           {"wheel", JOINT_WHEEL, 5, 6},
            {"pulley", JOINT_PULLEY, 5, 9},     {"gear", JOINT_GEAR, 7, 1},           {"mouse", JOINT_MOUSE, 5, 5},
            {"friction", JOINT_FRICTION, 5, 4},
        };

        // Null means the line is not a joint of a known kind; ParseScene then reads no numbers
        // from it and ends in its unknown command error. The size test comes first because the
        // kind is word 2.
        const JointArity* FindJointArity(const std::vector<std::string>& t)
        {
            if (t.size() < 3 || t[0] != "joint")
                return 0;
            for (const JointArity& arity : kJointArity)
                if (t[2] == arity.m_Name)
                    return &arity;
            return 0;
        }

        int FindJoint(const Scene& scene, const std::string& name)
        {
            for (size_t i = 0; i < scene.m_Joints.size(); ++i)
                if (scene.m_Joints[i] == name)
                    return (int)i;
            return -1;
        }

        // A joint command; false with the reason in error.
        bool ParseJoint(const std::vector<std::string>& t, const JointArity& arity, const std::vector<float>& numbers,
                        int line, Scene* scene, std::string* error)
        {
            if (!scene->m_HasWorld)
            {
                *error = "'joint' before 'world'";
                return false;
            }
            // Zeroes the whole record. Since 0 is a valid index, the index fields that do not
            // apply have to be set to -1 explicitly.
            WorldCommand c = {};
            c.m_Line = line;
            c.m_Kind = WORLD_JOINT;
            c.m_JointKind = arity.m_Kind;
            c.m_Shape = -1;
            c.m_Joints[0] = c.m_Joints[1] = -1;
            // ParseScene has matched the word count already, so words 3 and 4 exist, and for a
            // gear words 5 and 6 too.
            c.m_Body = FindBody(*scene, t[3]);
            c.m_BodyB = FindBody(*scene, t[4]);
            if (c.m_Body < 0 || c.m_BodyB < 0 || c.m_Body == c.m_BodyB)
            {
                *error = "a joint needs two different known bodies";
                return false;
            }
            if (arity.m_Kind == JOINT_GEAR)
            {
                for (int i = 0; i < 2; ++i)
                {
                    c.m_Joints[i] = FindJoint(*scene, t[5 + i]);
                    // An unknown joint is given the kind JOINT_GEAR, which the next test refuses,
                    // so one check covers both a missing name and a wrong kind. A gear cannot name
                    // itself, as its own name is added only further down.
                    JointKind kind = c.m_Joints[i] >= 0 ? scene->m_JointKinds[c.m_Joints[i]] : JOINT_GEAR;
                    if (kind != JOINT_REVOLUTE && kind != JOINT_PRISMATIC)
                    {
                        *error = "a gear couples two earlier revolute or prismatic joints";
                        return false;
                    }
                }
            }
            if (FindJoint(*scene, t[1]) >= 0)
            {
                *error = "joint '" + t[1] + "' defined twice";
                return false;
            }
            // Nine is the largest count in the table, used by the pulley. Arguments not given stay
            // zero.
            for (size_t i = 0; i < numbers.size() && i < 9; ++i)
                c.m_Args[i] = numbers[i];
            // Names and kinds are parallel lists and must grow together; the index is taken right
            // after the push. This comes after the checks, so a refused joint adds nothing to the
            // scene.
            scene->m_Joints.push_back(t[1]);
            scene->m_JointKinds.push_back(arity.m_Kind);
            c.m_Joint = (int)scene->m_Joints.size() - 1;
            scene->m_WorldCommands.push_back(c);
            return true;
        }

        const Arity* FindWorldArity(const std::string& command)
        {
            for (const Arity& arity : kWorldArity)
                if (command == arity.m_Command)
                    return &arity;
            return 0;
        }

        // A world command; false with the reason in error.
        bool ParseWorldCommand(const std::vector<std::string>& t, const std::vector<float>& numbers, int line,
                               Scene* scene, std::string* error)
        {
            const std::string& command = t[0];
            if (command == "world")
            {
                // Sets the gravity and adds no entry to m_WorldCommands: the runner creates its
                // world from the scene fields before it replays any command.
                if (scene->m_HasWorld)
                {
                    *error = "a second world";
                    return false;
                }
                scene->m_HasWorld = true;
                scene->m_Gravity[0] = numbers[0];
                scene->m_Gravity[1] = numbers[1];
                return true;
            }
            // Every other world command has to follow "world", which also means that a scene with
            // world commands has m_HasWorld set and is run.
            if (!scene->m_HasWorld)
            {
                *error = "'" + command + "' before 'world'";
                return false;
            }

            WorldCommand c = {};
            c.m_Line = line;
            // As 0 would name the first body, shape or joint, -1 marks the references this command
            // does not use. RunWorld tests m_Body against it.
            c.m_Body = c.m_BodyB = c.m_Shape = c.m_Joint = -1;
            c.m_Joints[0] = c.m_Joints[1] = -1;
            for (size_t i = 0; i < numbers.size() && i < 9; ++i)
                c.m_Args[i] = numbers[i];
            if (command == "body")
            {
                // The position in this list is stored as the body type and later cast to
                // b2BodyType, so the order matters.
                static const char* const types[] = {"static", "kinematic", "dynamic"};
                int type = -1;
                for (int i = 0; i < 3; ++i)
                    if (t[2] == types[i])
                        type = i;
                // The name is looked up before the push below, so a body is not mistaken for a
                // repeat of itself.
                if (type < 0 || FindBody(*scene, t[1]) >= 0)
                {
                    *error = "bad or repeated body '" + t[1] + "'";
                    return false;
                }
                scene->m_Bodies.push_back({t[1], type});
                c.m_Kind = WORLD_BODY;
                // The index of the body just added. RunWorld stores the created body at the same
                // position, which is how later commands reach it.
                c.m_Body = (int)scene->m_Bodies.size() - 1;
            }
            else if (command == "step")
            {
                c.m_Kind = WORLD_STEP;
                c.m_Count = (int)numbers[0];
                // The comparison refuses fractions: 2.5 becomes 2, and 2 differs from 2.5. A count
                // of 0 is accepted and runs no steps.
                if (c.m_Count < 0 || (float)c.m_Count != numbers[0])
                {
                    *error = "bad step count";
                    return false;
                }
            }
            else if (command == "impulses" || command == "contacts")
            {
                c.m_Kind = command == "impulses" ? WORLD_IMPULSES : WORLD_CONTACTS;
            }
            else if (command == "motor" || command == "target")
            {
                c.m_Kind = command == "motor" ? WORLD_MOTOR : WORLD_TARGET;
                c.m_Joint = FindJoint(*scene, t[1]);
                // The kind check matters because RunWorld casts the joint to the matching class
                // without testing it again.
                JointKind wanted = command == "motor" ? JOINT_REVOLUTE : JOINT_MOUSE;
                if (c.m_Joint < 0 || scene->m_JointKinds[c.m_Joint] != wanted)
                {
                    *error = "'" + command + "' needs a " + (command == "motor" ? "revolute" : "mouse") + " joint";
                    return false;
                }
            }
            else
            {
                // Reached by the commands on a named body, with watch as the final fallback. A new
                // command added to kWorldArity without a branch of its own would be taken for a
                // watch.
                c.m_Kind = command == "fixture" ? WORLD_FIXTURE : command == "velocity" ? WORLD_VELOCITY
                    : command == "damping" ? WORLD_DAMPING : command == "bullet" ? WORLD_BULLET : WORLD_WATCH;
                c.m_Body = FindBody(*scene, t[1]);
                if (c.m_Body < 0)
                {
                    *error = "unknown body '" + t[1] + "'";
                    return false;
                }
                if (c.m_Kind == WORLD_FIXTURE)
                {
                    c.m_Shape = FindShape(*scene, t[2]);
                    if (c.m_Shape < 0)
                    {
                        *error = "unknown shape '" + t[2] + "'";
                        return false;
                    }
                }
            }
            scene->m_WorldCommands.push_back(c);
            return true;
        }
    }

    // Stops at the first error with false, the line number and the reason in error; the scene then
    // keeps whatever was read before that line.
    bool ParseScene(const std::string& text, Scene* scene, std::string* error)
    {
        *scene = Scene();
        // Applies when the file has no profile line; a later profile line overrides an earlier
        // one.
        scene->m_Profile = "tight";
        std::istringstream lines(text);
        std::string line;
        int number = 0;
        while (std::getline(lines, line))
        {
            // Blank and comment lines count too, so the number matches the one an editor shows. It
            // also tags the output lines.
            ++number;
            size_t hash = line.find('#');
            // A comment runs from the first # to the end of the line, even after a command.
            if (hash != std::string::npos)
                line.resize(hash);
            // Splitting on whitespace also drops a trailing carriage return, which matters because
            // the file is opened in binary mode.
            std::istringstream words(line);
            std::vector<std::string> t;
            for (std::string word; words >> word;)
                t.push_back(word);
            if (t.empty())
                continue;

            std::string where = "line " + std::to_string(number) + ": ";
            const std::string command = t[0];
            // Takes off the optional last word so that the rest has the three words the table
            // expects; left in place, it would fail to read as a number.
            if (command == "world" && t.size() == 4 && t[3] == "continuous")
            {
                scene->m_Continuous = true;
                t.pop_back();
            }
            const Arity* worldArity = FindWorldArity(command);
            const JointArity* jointArity = FindJointArity(t);
            std::vector<float> numbers;
            // Where conversion starts for each command. Commands without numbers, such as profile,
            // distance and collide, and unknown ones fall through to t.size(), so the loop below
            // converts nothing.
            size_t firstNumber = command == "shape" ? 3 : command == "place" ? 2 : command == "mass" ? 2
                : command == "aabb" ? 3 : command == "ray" ? 3 : worldArity ? worldArity->m_FirstNumber
                : jointArity ? jointArity->m_FirstNumber : t.size();
            // Runs before the word count is checked, so a malformed number is reported as such
            // even on a line that also has too many words.
            for (size_t i = firstNumber; i < t.size(); ++i)
            {
                float value;
                if (!ReadFloat(t[i], &value))
                {
                    *error = where + "'" + t[i] + "' is not a number";
                    return false;
                }
                numbers.push_back(value);
            }

            if (command == "profile" && t.size() == 2 && (t[1] == "tight" || t[1] == "ours-only" || t[1] == "statistical"))
            {
                scene->m_Profile = t[1];
            }
            else if (jointArity && t.size() == jointArity->m_FirstNumber + (size_t)jointArity->m_Numbers)
            {
                std::string reason;
                if (!ParseJoint(t, *jointArity, numbers, number, scene, &reason))
                {
                    *error = where + reason;
                    return false;
                }
            }
            else if (worldArity && t.size() == worldArity->m_FirstNumber + (size_t)worldArity->m_Numbers)
            {
                std::string reason;
                if (!ParseWorldCommand(t, numbers, number, scene, &reason))
                {
                    *error = where + reason;
                    return false;
                }
            }
            else if (command == "shape" && t.size() >= 3)
            {
                // The word after the name selects the kind, and the number count must fit it.
                // Radius, position, rows and columns are cleared first because a kind sets only
                // the fields it uses.
                ShapeDesc shape;
                shape.m_Name = t[1];
                shape.m_Radius = 0.0f;
                shape.m_X = shape.m_Y = 0.0f;
                shape.m_Rows = shape.m_Columns = 0;
                if (t[2] == "circle" && numbers.size() == 3)
                {
                    shape.m_Kind = SHAPE_CIRCLE;
                    shape.m_Radius = numbers[0];
                    shape.m_X = numbers[1];
                    shape.m_Y = numbers[2];
                }
                else if (t[2] == "box" && numbers.size() == 2)
                {
                    // Half width and half height, as ShapeVertices and SetAsBox expect.
                    shape.m_Kind = SHAPE_BOX;
                    shape.m_X = numbers[0];
                    shape.m_Y = numbers[1];
                }
                else if (t[2] == "polygon" && numbers.size() % 2 == 0 && numbers.size() >= 6 && numbers.size() <= 32)
                {
                    shape.m_Kind = SHAPE_POLYGON;
                    shape.m_Vertices = numbers;
                }
                else if (t[2] == "chain" && numbers.size() % 2 == 0 && numbers.size() >= 4)
                {
                    shape.m_Kind = SHAPE_CHAIN;
                    shape.m_Vertices = numbers;
                }
                else if (t[2] == "grid" && numbers.size() == 4 && numbers[0] >= 1.0f && numbers[1] >= 1.0f)
                {
                    // For a grid m_X and m_Y are the full width and height of one cell, unlike the
                    // half extents of a box. "grid 2 3 1 1" has 2 rows of 3 unit cells.
                    shape.m_Kind = SHAPE_GRID;
                    shape.m_Rows = (int)numbers[0];
                    shape.m_Columns = (int)numbers[1];
                    shape.m_X = numbers[2];
                    shape.m_Y = numbers[3];
                }
                else
                {
                    *error = where + "bad shape";
                    return false;
                }
                // Names must be unique because fixtures and queries find shapes by name.
                if (FindShape(*scene, shape.m_Name) >= 0)
                {
                    *error = where + "shape '" + shape.m_Name + "' defined twice";
                    return false;
                }
                scene->m_Shapes.push_back(shape);
            }
            else if (command == "place" && t.size() == 5)
            {
                Placement place = {t[1], numbers[0], numbers[1], numbers[2]};
                scene->m_Placements.push_back(place);
            }
            else if ((command == "mass" && t.size() == 3) || (command == "aabb" && t.size() == 3) ||
                     (command == "ray" && t.size() == 8) ||
                     ((command == "distance" || command == "overlap" || command == "collide") && t.size() == 5))
            {
                Query query = {};
                query.m_Line = number;
                query.m_Kind = command == "mass" ? QUERY_MASS : command == "aabb" ? QUERY_AABB
                    : command == "ray" ? QUERY_RAY : command == "distance" ? QUERY_DISTANCE
                    : command == "overlap" ? QUERY_OVERLAP : QUERY_COLLIDE;
                query.m_ShapeA = FindShape(*scene, t[1]);
                // A mass query has its density as word 2 where the others name a placement, so it
                // must not be looked up.
                query.m_PlaceA = command == "mass" ? -1 : FindPlacement(*scene, t[2]);
                query.m_ShapeB = query.m_PlaceB = -1;
                if (query.m_Kind == QUERY_DISTANCE || query.m_Kind == QUERY_OVERLAP || query.m_Kind == QUERY_COLLIDE)
                {
                    query.m_ShapeB = FindShape(*scene, t[3]);
                    query.m_PlaceB = FindPlacement(*scene, t[4]);
                    if (query.m_ShapeB < 0 || query.m_PlaceB < 0)
                    {
                        *error = where + "unknown shape or placement";
                        return false;
                    }
                }
                if (query.m_Kind == QUERY_COLLIDE && scene->m_Shapes[query.m_ShapeA].m_Kind == SHAPE_CIRCLE &&
                    scene->m_Shapes[query.m_ShapeB].m_Kind != SHAPE_CIRCLE)
                {
                    *error = where + "collide takes the polygon as shape A";
                    return false;
                }
                if (query.m_ShapeA < 0 || (command != "mass" && query.m_PlaceA < 0))
                {
                    *error = where + "unknown shape or placement";
                    return false;
                }
                // An index of -1, as in queries with one shape, counts as not world-only. Grids
                // have to be refused because Prepare leaves their entry null, and chains because
                // the collide code treats anything that is not a circle as a polygon.
                auto worldOnly = [&](int shape) {
                    return shape >= 0 && (scene->m_Shapes[shape].m_Kind == SHAPE_GRID ||
                                          scene->m_Shapes[shape].m_Kind == SHAPE_CHAIN);
                };
                if (worldOnly(query.m_ShapeA) || worldOnly(query.m_ShapeB))
                {
                    *error = where + "grids and chains take part in world scenes only";
                    return false;
                }
                // A ray takes the most numbers, five: two end points and the maximum fraction. For
                // a mass query only the first is set, the density.
                for (size_t i = 0; i < numbers.size() && i < 5; ++i)
                    query.m_Args[i] = numbers[i];
                scene->m_Queries.push_back(query);
            }
            else
            {
                *error = where + "unknown command or wrong argument count: '" + command + "'";
                return false;
            }
        }
        return true;
    }

    bool LoadScene(const char* path, Scene* scene, std::string* error)
    {
        FILE* file = fopen(path, "rb");
        if (!file)
        {
            *error = std::string("cannot open ") + path;
            return false;
        }
        std::string text;
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof(buffer), file)) > 0;)
            text.append(buffer, n);
        fclose(file);
        if (!ParseScene(text, scene, error))
        {
            *error = std::string(path) + ", " + *error;
            return false;
        }
        return true;
    }

    // Corner pairs x, y in the shape's own frame. A circle gives just its centre and a grid an
    // empty list, so callers that need an outline must tell the kinds apart first.
    std::vector<float> ShapeVertices(const ShapeDesc& shape)
    {
        switch (shape.m_Kind)
        {
        case SHAPE_CIRCLE:
            return {shape.m_X, shape.m_Y};
        case SHAPE_BOX:
            // Counter-clockwise from the lower left: half extents 1 and 2 give (-1, -2), (1, -2),
            // (1, 2), (-1, 2).
            return {-shape.m_X, -shape.m_Y, shape.m_X, -shape.m_Y, shape.m_X, shape.m_Y, -shape.m_X, shape.m_Y};
        case SHAPE_POLYGON:
        case SHAPE_CHAIN:
            return shape.m_Vertices;
        case SHAPE_GRID:
            break;
        }
        return {};
    }

    // Queries and world reports share one line format, so a reader of the output needs a single
    // parser.
    void WriteLine(FILE* out, const Query& query, const char* name, const float* values, int count)
    {
        WriteWorldLine(out, query.m_Line, name, values, count);
    }

    void WriteWorldLine(FILE* out, int line, const char* name, const float* values, int count)
    {
        // The line starts with the scene line number, which lets results from two runners be
        // matched to the command that produced them.
        fprintf(out, "%d %s", line, name);
        // Hexadecimal floats keep every bit, where a short decimal form could hide a small
        // difference. Widening to double is exact, so 0.5 is written as 0x1p-1.
        for (int i = 0; i < count; ++i)
            fprintf(out, " %a", (double)values[i]);
        fprintf(out, "\n");
    }

    // Returns 0 after a complete run and 2 when the arguments, the scene, its preparation or the
    // output file fail. The three callbacks are the engine-specific part, and context passes
    // between them untouched.
    int RunnerMain(int argc, char** argv, PrepareScene prepare, RunQuery run, RunWorld runWorld)
    {
        if (argc != 3)
        {
            fprintf(stderr, "usage: %s SCENE OUTPUT\n", argv[0]);
            return 2;
        }
        Scene scene;
        std::string error;
        void* context = 0;
        // Prepare runs only on a scene that parsed, and both report through the same string.
        // Opening the output comes later, so a bad scene does not truncate an existing result
        // file.
        if (!LoadScene(argv[1], &scene, &error) || !prepare(scene, &context, &error))
        {
            fprintf(stderr, "%s\n", error.c_str());
            return 2;
        }
        FILE* out = fopen(argv[2], "wb");
        if (!out)
        {
            fprintf(stderr, "cannot write %s\n", argv[2]);
            return 2;
        }
        // Query results come first, in file order, and world results follow, even if the file
        // mixes the two.
        for (const Query& query : scene.m_Queries)
            run(scene, query, out, context);
        if (scene.m_HasWorld)
            runWorld(scene, out, context);
        fclose(out);
        return 0;
    }
}
