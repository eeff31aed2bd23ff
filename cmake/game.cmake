# Games kept as text (the examples, the engine's test games and built-in content), compiled at
# build time.
#
#   qv_game(<target> SOURCE_DIR <dir> OUTPUT_DIR <dir> [OUTPUTS <variable>] [BUILTIN_CONTENT]
#           [ALSO_HOLDS <resource path> ...])
#
# Every file below SOURCE_DIR becomes the compiled resource of the same relative path under
# OUTPUT_DIR, the name ending in "c". By extension:
#   game.project            INI settings, copied as "game.projectc"
#   .script .lua .gui_script .render_script
#                           Lua sources, compiled by Debian's LuaJIT (the player's) to check them
#                           and wrapped into script and Lua-module resources by
#                           tools/script/lua_resource.py: the modules the code requires, and every
#                           go.property declaration with its default (numbers, booleans, hash(),
#                           msg.url(), vmath.vector3/vector4/quat, resource.material("/m.material")
#                           and its siblings; a source that does not compile, or a default that is
#                           not a literal, fails the build with the file and line)
#   .vp .fp                 GLSL, wrapped into shaders by tools/shader/shader_resource.py
#   .textureset             a description of generated images (tools/texture/textureset.py): an
#                           atlas, or with a "tiles WxH" line a tile source for tile maps, each
#                           image padded with its own edge texels; the texture set, and beside it
#                           its image as "<name>.texturec"
#   .png                    compiled into a texture "<name>.texturec" by tools/texture/texturec.py
#                           (and copied as it is, for scripts that read the file)
#   .wav .ogg               sound files, copied as the "wavc" and "oggc" resources a ".sound" names
#   a kind of the table     protobuf text of the kind's message (below and qv_game_kind), encoded
#                           with protoc by tools/game/game_text.py, whose errors name the place in
#                           the file written ("main/a.sprite:5:17: ..."), after its passes:
#                           HASH(name) is replaced by the engine's 64-bit hash of name (for bone
#                           ids, property ids, component type names), and a collection that counts
#                           its component types gets the types it does not list but can hold,
#                           spawned ones too;
#                           a collection or prototype whose property values name a resource as
#                           HASH(/main/a.texturesetc) gets it in its property_resources;
#                           overrides written properties { id: "n" value: "2" type: PROPERTY_TYPE_NUMBER }
#                           are compiled into property_decls; embedded_components, embedded_instances
#                           and collection_instances, which the player never reads, fail the build;
#                           a gui node that names no scale or colour gets (1, 1, 1, 1) for each (a
#                           layout's node, its scene node's), as a new node has them
# Any other file is copied as it is (test games carry files of their own types that way). A text
# that leaves out a field its message requires fails the build, naming the file and the fields
# (the player would refuse the resource).
#
# Resource paths: every path a kind's text names in a field the player loads, a go.property default
# names, a literal require names (as its "/a/b.luac") or game.project names must be a file of the
# compiled game or of its built-ins, by its compiled name: one that names no file, or a source
# ("/main/a.textureset" for "/main/a.texturesetc"), fails the build with the file, line and column
# and the path (tools/game/resource_paths.py, which keeps the table of path fields). ALSO_HOLDS
# names resource paths the check takes as files of the game though no source makes them: ones a
# build step of the caller's writes into OUTPUT_DIR, or ones a test game leaves out on purpose.
#
# Built-in resources: the player unmounts its built-in archive once it has started, so a game
# carries the built-ins it names. Every "/builtins/..." path in the game's files, and the default
# material of a sprite, tile map or gui scene that names none, is copied from the player's built-in
# content into OUTPUT_DIR/builtins/ with whatever it names in turn (tools/game/builtins.py); the
# game then runs with the default qvengine.unload_builtins = 1. BUILTIN_CONTENT marks the built-in
# content itself, which copies nothing.
#
# <target> builds them all and is part of ALL; OUTPUTS names a variable that receives the compiled
# files (and the built-ins' stamp, which stands for the copies). Intermediate texts go to
# <target>_text/ in the calling binary folder, never into the game.
#
# Kinds, by extension (resource paths in the texts name the compiled files, "/main/a.goc"):
#   collection go                        game objects (gameobject_desc.proto)
#   factory collectionfactory collectionproxy
#                                        spawning and proxies (gamesys factory.proto and siblings)
#   sprite tilemap label gui camera light collisionobject convexshape sound particlefx
#   buffer mesh model rigscene skeleton meshset animationset
#                                        components and their resources (gamesys, particle, rig)
#   material render display_profiles font input_binding gamepads
#                                        rendering and input
# A module whose resource kinds games write as text adds them to the table before the games are
# compiled (modules come before examples/ and the engine's tests):
#
#   qv_game_kind(<extension> <proto file> <message>)
#
# and says in tools/game/resource_paths.py's STRING_FIELDS which of the message's string fields
# are resource paths (the tools' suite fails on a field of a kind it does not list).
#
# qv_game_made_extensions(<variable>) gives every compiled extension qv_game makes (the kinds'
# and the tools'); the engine's tests check it against the resource types the player registers.

include_guard(GLOBAL)

function(qv_game_kind extension proto message)
  get_filename_component(proto ${proto} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY QV_GAME_KINDS "${extension}|${proto}|${message}")
endfunction()

# The LuaJIT whose compiler checks the Lua sources: Debian's, the same as the player's libluajit.
find_program(QV_LUAJIT luajit REQUIRED)

set(_qv_engine_proto ${CMAKE_SOURCE_DIR}/engine)
qv_game_kind(collection ${_qv_engine_proto}/gameobject/proto/gameobject_desc.proto game_object.collection_desc)
qv_game_kind(go ${_qv_engine_proto}/gameobject/proto/gameobject_desc.proto game_object.prototype_desc)
qv_game_kind(input_binding ${_qv_engine_proto}/input/proto/input.proto input.input_binding)
qv_game_kind(gamepads ${_qv_engine_proto}/input/proto/input.proto input.gamepad_maps)
qv_game_kind(material ${_qv_engine_proto}/render/proto/material.proto render.material_desc)
qv_game_kind(render ${_qv_engine_proto}/render/proto/render.proto render.render_prototype_desc)
qv_game_kind(display_profiles ${_qv_engine_proto}/render/proto/render.proto render.display_profiles)
qv_game_kind(font ${_qv_engine_proto}/render/proto/font.proto render.font_map)

# The built-in content (engine/engine) and the stamp its compiled files stand behind.
set(QV_BUILTINS_ROOT ${CMAKE_BINARY_DIR}/engine/engine/builtins_root CACHE INTERNAL "")
set(QV_BUILTINS_STAMP ${CMAKE_BINARY_DIR}/engine/engine/builtins.stamp CACHE INTERNAL "")

# The compiled extensions the tools make, beside the kinds of the table.
set(_qv_game_tool_extensions projectc scriptc luac gui_scriptc render_scriptc vpc fpc texturesetc texturec wavc
    oggc)

function(qv_game_made_extensions variable)
  get_property(kinds GLOBAL PROPERTY QV_GAME_KINDS)
  set(made ${_qv_game_tool_extensions})
  foreach(entry ${kinds})
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 kind)
    list(APPEND made ${kind}c)
  endforeach()
  set(${variable} ${made} PARENT_SCOPE)
endfunction()

# One build step of a game's file: <output> made by the command, its folder first.
function(_qv_game_step text)
  cmake_parse_arguments(S "" "" "COMMAND;DEPENDS" ${ARGN})
  get_filename_component(text_dir ${text} DIRECTORY)
  add_custom_command(
    OUTPUT ${text}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${text_dir}
    COMMAND ${S_COMMAND}
    DEPENDS ${S_DEPENDS}
    VERBATIM)
endfunction()

function(qv_game target)
  cmake_parse_arguments(G "BUILTIN_CONTENT" "SOURCE_DIR;OUTPUT_DIR;OUTPUTS" "ALSO_HOLDS" ${ARGN})
  get_filename_component(source_dir ${G_SOURCE_DIR} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(output_dir ${G_OUTPUT_DIR} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  set(lua_proto ${CMAKE_SOURCE_DIR}/engine/gameobject/proto/lua_module.proto)
  set(lua_tools ${CMAKE_SOURCE_DIR}/tools/script/lua_resource.py ${CMAKE_SOURCE_DIR}/tools/script/lua_properties.py
      ${CMAKE_SOURCE_DIR}/tools/game/hash_notation.py)
  set(graphics_proto ${CMAKE_SOURCE_DIR}/engine/graphics/proto/graphics.proto)
  set(shader_tool ${CMAKE_SOURCE_DIR}/tools/shader/shader_resource.py)
  set(texture_tool ${CMAKE_SOURCE_DIR}/tools/texture/texturec.py)
  set(text_tools ${CMAKE_SOURCE_DIR}/tools/game/game_text.py ${CMAKE_SOURCE_DIR}/tools/game/hash_notation.py
      ${CMAKE_SOURCE_DIR}/tools/game/text_map.py ${CMAKE_SOURCE_DIR}/tools/script/lua_properties.py)
  get_property(kinds GLOBAL PROPERTY QV_GAME_KINDS)

  file(GLOB_RECURSE sources RELATIVE ${source_dir} CONFIGURE_DEPENDS ${source_dir}/*)
  set(all_sources)
  foreach(rel ${sources})
    list(APPEND all_sources ${source_dir}/${rel})
  endforeach()
  set(outputs)
  foreach(rel ${sources})
    set(in ${source_dir}/${rel})
    get_filename_component(ext ${rel} LAST_EXT)
    string(SUBSTRING "${ext}" 1 -1 kind)
    string(REGEX REPLACE "\\.[^./]*$" "" stem ${rel})
    set(out ${output_dir}/${rel}c)
    set(text ${CMAKE_CURRENT_BINARY_DIR}/${target}_text/${rel}.txt)
    get_filename_component(text_dir ${text} DIRECTORY)
    set(message "")
    foreach(entry ${kinds})
      string(REPLACE "|" ";" parts "${entry}")
      list(GET parts 0 entry_kind)
      if(entry_kind STREQUAL kind)
        list(GET parts 1 message_proto)
        list(GET parts 2 message)
      endif()
    endforeach()
    if(kind MATCHES "^(script|lua|gui_script|render_script)$")
      _qv_game_step(${text} COMMAND ${QV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/script/lua_resource.py ${in} /${rel} ${text}
                            ${QV_LUAJIT}
                    DEPENDS ${in} ${lua_tools})
      qv_qdf_encode(${out} ${lua_proto} lua.lua_module ${text} COMPLETE ${in})
    elseif(kind MATCHES "^(vp|fp)$")
      _qv_game_step(${text} COMMAND ${QV_PYTHON} ${shader_tool} ${in} ${text} DEPENDS ${in} ${shader_tool})
      qv_qdf_encode(${out} ${graphics_proto} graphics.shader_desc ${text} COMPLETE ${in})
    elseif(kind STREQUAL "textureset")
      set(atlas_tool ${CMAKE_SOURCE_DIR}/tools/texture/textureset.py)
      add_custom_command(
        OUTPUT ${text} ${text}.png
        COMMAND ${CMAKE_COMMAND} -E make_directory ${text_dir}
        COMMAND ${QV_PYTHON} ${atlas_tool} described /${stem}.texturec ${text}.png ${text} ${in}
        DEPENDS ${in} ${atlas_tool}
        VERBATIM)
      qv_qdf_encode(${out} ${CMAKE_SOURCE_DIR}/engine/gamesys/proto/texture_set.proto texture_set.texture_set ${text}
                    COMPLETE ${in})
      add_custom_command(
        OUTPUT ${text}.texture.txt
        COMMAND ${QV_PYTHON} ${texture_tool} ${text}.png ${text}.texture.txt
        DEPENDS ${text} ${texture_tool}
        VERBATIM)
      qv_qdf_encode(${output_dir}/${stem}.texturec ${graphics_proto} graphics.texture_image ${text}.texture.txt
                    COMPLETE ${in})
      list(APPEND outputs ${output_dir}/${stem}.texturec)
    elseif(kind STREQUAL "png")
      _qv_game_step(${text} COMMAND ${QV_PYTHON} ${texture_tool} ${in} ${text} DEPENDS ${in} ${texture_tool})
      qv_qdf_encode(${output_dir}/${stem}.texturec ${graphics_proto} graphics.texture_image ${text}
                    COMPLETE ${in})
      list(APPEND outputs ${output_dir}/${stem}.texturec)
      set(out ${output_dir}/${rel})
      _qv_game_step(${out} COMMAND ${CMAKE_COMMAND} -E copy ${in} ${out} DEPENDS ${in})
    elseif(NOT message STREQUAL "")
      # A collection's counts read the texts of the objects it holds and spawns: it depends on
      # every file of the game.
      set(text_depends ${in})
      if(kind STREQUAL "collection")
        set(text_depends ${all_sources})
      endif()
      # game_text.py encodes the text itself, so that protoc's errors name the places of the file
      # the user wrote.
      get_filename_component(out_dir ${out} DIRECTORY)
      add_custom_command(
        OUTPUT ${out} ${text}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${text_dir} ${out_dir}
        COMMAND ${QV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/game/game_text.py ${source_dir} ${kind} ${in} ${text}
                ${Protobuf_PROTOC_EXECUTABLE} ${CMAKE_SOURCE_DIR}/engine ${message_proto} ${message} ${out}
        DEPENDS ${text_depends} ${text_tools} ${message_proto}
        VERBATIM)
    else()
      # Sound files are their resources as they are; game.project its settings file.
      if(NOT kind MATCHES "^(project|wav|ogg)$")
        set(out ${output_dir}/${rel})
      endif()
      _qv_game_step(${out} COMMAND ${CMAKE_COMMAND} -E copy ${in} ${out} DEPENDS ${in})
    endif()
    list(APPEND outputs ${out})
  endforeach()

  # Every resource path the game's files name must be a file of the compiled game or of the
  # built-ins it can carry (tools/game/resource_paths.py); the built-in content is its own. The
  # copy of the built-ins waits for it, so that a built-in a text misnames is reported with its line.
  set(paths_tool ${CMAKE_SOURCE_DIR}/tools/game/resource_paths.py)
  set(paths_stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}_text/resource_paths.stamp)
  set(paths_depends ${all_sources} ${paths_tool} ${lua_tools} ${CMAKE_SOURCE_DIR}/tools/game/text_map.py)
  set(paths_options)
  if(NOT G_BUILTIN_CONTENT)
    set(paths_options --builtins ${QV_BUILTINS_ROOT})
    list(APPEND paths_depends ${QV_BUILTINS_STAMP})
  endif()
  foreach(held ${G_ALSO_HOLDS})
    list(APPEND paths_options --holds ${held})
  endforeach()
  foreach(entry ${kinds})
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 1 kind_proto)
    list(APPEND paths_depends ${kind_proto})
  endforeach()
  list(REMOVE_DUPLICATES paths_depends)
  add_custom_command(
    OUTPUT ${paths_stamp}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/${target}_text
    COMMAND ${QV_PYTHON} ${paths_tool} ${paths_options} ${source_dir} ${paths_stamp} ${Protobuf_PROTOC_EXECUTABLE}
            ${CMAKE_SOURCE_DIR}/engine ${kinds}
    DEPENDS ${paths_depends}
    COMMENT "Resource paths of ${target}"
    VERBATIM)
  list(APPEND outputs ${paths_stamp})

  if(NOT G_BUILTIN_CONTENT)
    set(builtins_tool ${CMAKE_SOURCE_DIR}/tools/game/builtins.py)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}_text/builtins.stamp)
    add_custom_command(
      OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
      COMMAND ${QV_PYTHON} ${builtins_tool} ${source_dir} ${QV_BUILTINS_ROOT} ${output_dir} ${stamp}
      DEPENDS ${all_sources} ${builtins_tool} ${QV_BUILTINS_STAMP} ${paths_stamp}
      COMMENT "Built-in resources of ${target}"
      VERBATIM)
    list(APPEND outputs ${stamp})
  endif()
  add_custom_target(${target} ALL DEPENDS ${outputs})
  if(G_OUTPUTS)
    set(${G_OUTPUTS} ${outputs} PARENT_SCOPE)
  endif()
endfunction()
