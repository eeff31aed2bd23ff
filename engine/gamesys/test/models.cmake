# The suites of the models, meshes and buffers: their resources and components on the recording
# adapter, the buffer, resource and model Lua modules on LuaJIT, what they draw on Mesa under a
# private Xvfb, and the liveupdate functions against a signed game archive. Rig and buffer
# fixtures are protobuf text with HASH(name) expanded to the engine's name hash, encoded by protoc.
set(model_fixture_outputs)
set(expand_tool ${engine_dir}/gameobject/test/fixtures/expand_hashes.py)
foreach(entry
    "buffer=gamesys/proto/buffer.proto=buffer.buffer_desc"
    "mesh=gamesys/proto/mesh.proto=mesh.mesh_desc"
    "model=gamesys/proto/model.proto=model.model"
    "rigscene=rig/proto/rig.proto=rig.rig_scene"
    "skeleton=rig/proto/rig.proto=rig.skeleton"
    "meshset=rig/proto/rig.proto=rig.mesh_set"
    "animationset=rig/proto/rig.proto=rig.animation_set")
  string(REPLACE "=" ";" parts ${entry})
  list(GET parts 0 kind)
  list(GET parts 1 proto)
  list(GET parts 2 message)
  file(GLOB texts RELATIVE ${fixture_source} CONFIGURE_DEPENDS ${fixture_source}/*.${kind}.txt)
  foreach(text ${texts})
    string(REGEX REPLACE "\\.txt$" "c" output ${text})
    set(expanded ${fixture_out}/text/${text})
    add_custom_command(OUTPUT ${expanded}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${fixture_out}/text
      COMMAND ${QV_PYTHON} ${expand_tool} ${fixture_source}/${text} ${expanded}
      DEPENDS ${fixture_source}/${text} ${expand_tool}
      VERBATIM)
    qv_qdf_encode(${fixture_out}/${output} ${engine_dir}/${proto} ${message} ${expanded})
    list(APPEND model_fixture_outputs ${fixture_out}/${output})
  endforeach()
endforeach()
add_custom_target(gamesys_model_fixtures DEPENDS ${model_fixture_outputs})

add_library(gamesys_model_test_util STATIC model_test_util.cpp)
target_link_libraries(gamesys_model_test_util PUBLIC gamesys_test_util qv_test_support qvlib GTest::gtest)
target_compile_definitions(gamesys_model_test_util PRIVATE QV_PYTHON="${QV_PYTHON}")

qv_test(gamesys_model_test
  test_buffer_resources.cpp
  test_mesh.cpp
  test_model.cpp
  test_model_script.cpp
  test_buffer_script.cpp
  test_resource_script.cpp
  LIBS gamesys_model_test_util gamesys_test_util rig)
add_dependencies(gamesys_model_test gamesys_model_fixtures)
target_compile_definitions(gamesys_model_test PRIVATE QV_PYTHON="${QV_PYTHON}")

# Liveupdate from scripts, over the resource suites' signed game archive, keys and zip archives
# (their fixture targets make them).
qv_test(gamesys_liveupdate_test
  test_liveupdate_script.cpp
  LIBS gamesys script resource qdf qvlib qv_test_support
  TSAN)
if(TARGET gamesys_liveupdate_test)
  add_dependencies(gamesys_liveupdate_test resource_test_fixtures resource_liveupdate_fixtures)
  target_compile_definitions(gamesys_liveupdate_test PRIVATE
    RESOURCE_FIXTURE_DIR="${CMAKE_BINARY_DIR}/engine/resource/test/fixtures" LIVEUPDATE_ENGINE_VERSION="1.2.3")
endif()

# What models and script-set textures leave on Mesa under a private Xvfb.
qv_test(gamesys_model_opengl_test
  test_model_opengl.cpp
  LIBS gamesys_model_test_util gamesys_test_util qv_test_display glfw OpenGL::OpenGL rig
  PROPERTIES ENVIRONMENT "LSAN_OPTIONS=suppressions=${engine_dir}/graphics/test/mesa_leaks.supp"
  TSAN)
if(TARGET gamesys_model_opengl_test)
  add_dependencies(gamesys_model_opengl_test gamesys_model_fixtures)
endif()
