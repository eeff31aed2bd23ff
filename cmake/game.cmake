# Games kept as text (the examples, the engine's test games and built-in content), compiled at
# build time.
#
#   qv_game(<target> SOURCE_DIR <dir> OUTPUT_DIR <dir> [OUTPUTS <variable>])
#
# Every file below SOURCE_DIR becomes the compiled resource of the same relative path under
# OUTPUT_DIR, the name ending in "c": "game.project" (INI settings) is copied as "game.projectc";
# "*.script", "*.lua", "*.gui_script" and "*.render_script" (Lua sources) are wrapped into script
# and Lua-module resources by tools/script/lua_resource.py and encoded; "*.vp" and "*.fp" (GLSL)
# are wrapped into shaders by tools/shader/shader_resource.py and encoded; "*.textureset" (a
# description of generated images and their flipbooks, tools/texture/textureset.py) becomes the
# texture set and, beside it, its atlas "*.texturec"; every kind of the table
# below (protobuf text) is encoded as its qdf message. Any other file is copied as it is (test
# games carry files of their own types that way). <target> builds them all and is part of ALL;
# OUTPUTS names a variable that receives the compiled files. Intermediate texts go to
# <target>_text/ in the calling binary folder, never into the game.
#
# A module whose resource kinds games write as text adds them to the table before the games are
# compiled (modules come before examples/ and the engine's tests):
#
#   qv_game_kind(<extension> <proto file> <message>)

include_guard(GLOBAL)

function(qv_game_kind extension proto message)
  get_filename_component(proto ${proto} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY QV_GAME_KINDS "${extension}|${proto}|${message}")
endfunction()

set(_qv_engine_proto ${CMAKE_SOURCE_DIR}/engine)
qv_game_kind(collection ${_qv_engine_proto}/gameobject/proto/gameobject_desc.proto game_object.collection_desc)
qv_game_kind(go ${_qv_engine_proto}/gameobject/proto/gameobject_desc.proto game_object.prototype_desc)
qv_game_kind(input_binding ${_qv_engine_proto}/input/proto/input.proto input.input_binding)
qv_game_kind(gamepads ${_qv_engine_proto}/input/proto/input.proto input.gamepad_maps)
qv_game_kind(material ${_qv_engine_proto}/render/proto/material.proto render.material_desc)
qv_game_kind(render ${_qv_engine_proto}/render/proto/render.proto render.render_prototype_desc)
qv_game_kind(display_profiles ${_qv_engine_proto}/render/proto/render.proto render.display_profiles)
qv_game_kind(font ${_qv_engine_proto}/render/proto/font.proto render.font_map)

function(qv_game target)
  cmake_parse_arguments(G "" "SOURCE_DIR;OUTPUT_DIR;OUTPUTS" "" ${ARGN})
  get_filename_component(source_dir ${G_SOURCE_DIR} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(output_dir ${G_OUTPUT_DIR} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  set(lua_proto ${CMAKE_SOURCE_DIR}/engine/gameobject/proto/lua_module.proto)
  set(lua_tool ${CMAKE_SOURCE_DIR}/tools/script/lua_resource.py)
  set(graphics_proto ${CMAKE_SOURCE_DIR}/engine/graphics/proto/graphics.proto)
  set(shader_tool ${CMAKE_SOURCE_DIR}/tools/shader/shader_resource.py)
  get_property(kinds GLOBAL PROPERTY QV_GAME_KINDS)

  file(GLOB_RECURSE sources RELATIVE ${source_dir} CONFIGURE_DEPENDS ${source_dir}/*)
  set(outputs)
  foreach(rel ${sources})
    set(in ${source_dir}/${rel})
    get_filename_component(ext ${rel} LAST_EXT)
    string(SUBSTRING "${ext}" 1 -1 kind)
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
      add_custom_command(
        OUTPUT ${text}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${text_dir}
        COMMAND ${QV_PYTHON} ${lua_tool} ${in} /${rel} ${text}
        DEPENDS ${in} ${lua_tool}
        VERBATIM)
      qv_qdf_encode(${out} ${lua_proto} lua.lua_module ${text})
    elseif(kind MATCHES "^(vp|fp)$")
      add_custom_command(
        OUTPUT ${text}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${text_dir}
        COMMAND ${QV_PYTHON} ${shader_tool} ${in} ${text}
        DEPENDS ${in} ${shader_tool}
        VERBATIM)
      qv_qdf_encode(${out} ${graphics_proto} graphics.shader_desc ${text})
    elseif(kind STREQUAL "textureset")
      string(REGEX REPLACE "\\.textureset$" "" stem ${rel})
      set(atlas_tool ${CMAKE_SOURCE_DIR}/tools/texture/textureset.py)
      set(texture_tool ${CMAKE_SOURCE_DIR}/tools/texture/texturec.py)
      add_custom_command(
        OUTPUT ${text} ${text}.png
        COMMAND ${CMAKE_COMMAND} -E make_directory ${text_dir}
        COMMAND ${QV_PYTHON} ${atlas_tool} described /${stem}.texturec ${text}.png ${text} ${in}
        DEPENDS ${in} ${atlas_tool}
        VERBATIM)
      qv_qdf_encode(${out} ${CMAKE_SOURCE_DIR}/engine/gamesys/proto/texture_set.proto texture_set.texture_set ${text})
      add_custom_command(
        OUTPUT ${text}.texture.txt
        COMMAND ${QV_PYTHON} ${texture_tool} ${text}.png ${text}.texture.txt
        DEPENDS ${text} ${texture_tool}
        VERBATIM)
      qv_qdf_encode(${output_dir}/${stem}.texturec ${graphics_proto} graphics.texture_image ${text}.texture.txt)
      list(APPEND outputs ${output_dir}/${stem}.texturec)
    elseif(NOT message STREQUAL "")
      qv_qdf_encode(${out} ${message_proto} ${message} ${in})
    else()
      if(NOT kind STREQUAL "project")
        set(out ${output_dir}/${rel})
      endif()
      get_filename_component(out_dir ${out} DIRECTORY)
      add_custom_command(
        OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
        COMMAND ${CMAKE_COMMAND} -E copy ${in} ${out}
        DEPENDS ${in}
        VERBATIM)
    endif()
    list(APPEND outputs ${out})
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outputs})
  if(G_OUTPUTS)
    set(${G_OUTPUTS} ${outputs} PARENT_SCOPE)
  endif()
endfunction()
