# Games kept as text (the examples and the engine's test games), compiled at build time.
#
#   qv_game(<target> SOURCE_DIR <dir> OUTPUT_DIR <dir>)
#
# Every file below SOURCE_DIR becomes the compiled resource of the same relative path under
# OUTPUT_DIR, the name ending in "c": "game.project" (INI settings) is copied as
# "game.projectc"; "*.collection", "*.go", "*.input_binding", "*.gamepads", "*.camera", "*.light",
# "*.material", "*.vp", "*.fp", "*.render" and "*.display_profiles" (protobuf text) are encoded as
# their qdf messages; "*.script", "*.render_script" and "*.lua" (Lua sources) are wrapped into
# script and Lua-module resources ("*.scriptc", "*.render_scriptc", "*.luac") by
# tools/script/lua_resource.py and encoded in turn.
# Any other file is copied as it is (test games carry files of their own types that way). <target>
# builds them all and is part of ALL.

include_guard(GLOBAL)

# The game systems' protobuf-text types: extension, schema under engine/, message.
set(_qv_game_message_.camera gamesys/proto/camera.proto camera.camera_desc)
set(_qv_game_message_.light gamesys/proto/gamesys.proto game_system.light_desc)
set(_qv_game_message_.material render/proto/material.proto render.material_desc)
set(_qv_game_message_.vp graphics/proto/graphics.proto graphics.shader_desc)
set(_qv_game_message_.fp graphics/proto/graphics.proto graphics.shader_desc)
set(_qv_game_message_.render render/proto/render.proto render.render_prototype_desc)
set(_qv_game_message_.display_profiles render/proto/render.proto render.display_profiles)

function(qv_game target)
  cmake_parse_arguments(G "" "SOURCE_DIR;OUTPUT_DIR" "" ${ARGN})
  get_filename_component(source_dir ${G_SOURCE_DIR} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(output_dir ${G_OUTPUT_DIR} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  set(gameobject_proto ${CMAKE_SOURCE_DIR}/engine/gameobject/proto/gameobject_desc.proto)
  set(input_proto ${CMAKE_SOURCE_DIR}/engine/input/proto/input.proto)
  set(lua_proto ${CMAKE_SOURCE_DIR}/engine/gameobject/proto/lua_module.proto)
  set(lua_tool ${CMAKE_SOURCE_DIR}/tools/script/lua_resource.py)

  file(GLOB_RECURSE sources RELATIVE ${source_dir} CONFIGURE_DEPENDS ${source_dir}/*)
  set(outputs)
  foreach(rel ${sources})
    set(in ${source_dir}/${rel})
    get_filename_component(ext ${rel} LAST_EXT)
    if(ext STREQUAL ".collection")
      qv_qdf_encode(${output_dir}/${rel}c ${gameobject_proto} game_object.collection_desc ${in})
      set(out ${output_dir}/${rel}c)
    elseif(ext STREQUAL ".go")
      qv_qdf_encode(${output_dir}/${rel}c ${gameobject_proto} game_object.prototype_desc ${in})
      set(out ${output_dir}/${rel}c)
    elseif(ext STREQUAL ".input_binding")
      qv_qdf_encode(${output_dir}/${rel}c ${input_proto} input.input_binding ${in})
      set(out ${output_dir}/${rel}c)
    elseif(DEFINED _qv_game_message_${ext})
      list(GET _qv_game_message_${ext} 0 proto)
      list(GET _qv_game_message_${ext} 1 message)
      qv_qdf_encode(${output_dir}/${rel}c ${CMAKE_SOURCE_DIR}/engine/${proto} ${message} ${in})
      set(out ${output_dir}/${rel}c)
    elseif(ext STREQUAL ".script" OR ext STREQUAL ".lua" OR ext STREQUAL ".render_script")
      set(text ${output_dir}/text/${rel}.txt)
      get_filename_component(text_dir ${text} DIRECTORY)
      add_custom_command(
        OUTPUT ${text}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${text_dir}
        COMMAND ${QV_PYTHON} ${lua_tool} ${in} /${rel} ${text}
        DEPENDS ${in} ${lua_tool}
        VERBATIM)
      qv_qdf_encode(${output_dir}/${rel}c ${lua_proto} lua.lua_module ${text})
      set(out ${output_dir}/${rel}c)
    elseif(ext STREQUAL ".gamepads")
      qv_qdf_encode(${output_dir}/${rel}c ${input_proto} input.gamepad_maps ${in})
      set(out ${output_dir}/${rel}c)
    else()
      if(ext STREQUAL ".project")
        set(out ${output_dir}/${rel}c)
      else()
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
endfunction()
