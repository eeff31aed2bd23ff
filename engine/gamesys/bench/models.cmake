# The models, meshes and buffer streams against their floors: qvRig::GenerateVertexData alone,
# memcpy with the matrix loop, and Lua table writes. The data (a 5,000-vertex skinned model, a
# world-space mesh) is written as protobuf text by make_model_bench_data.py and encoded by protoc.
set(model_bench_data ${CMAKE_CURRENT_BINARY_DIR}/model_data)
set(model_bench_script ${CMAKE_CURRENT_SOURCE_DIR}/make_model_bench_data.py)
set(model_bench_kinds
  "bench.vp=graphics/proto/graphics.proto=graphics.shader_desc"
  "bench.fp=graphics/proto/graphics.proto=graphics.shader_desc"
  "bench.material=render/proto/material.proto=render.material_desc"
  "bench.skeleton=rig/proto/rig.proto=rig.skeleton"
  "bench.animationset=rig/proto/rig.proto=rig.animation_set"
  "bench.meshset=rig/proto/rig.proto=rig.mesh_set"
  "bench.rigscene=rig/proto/rig.proto=rig.rig_scene"
  "bench.model=gamesys/proto/model.proto=model.model"
  "bench_model.go=gameobject/proto/gameobject_desc.proto=game_object.prototype_desc"
  "bench.buffer=gamesys/proto/buffer.proto=buffer.buffer_desc"
  "bench.mesh=gamesys/proto/mesh.proto=mesh.mesh_desc"
  "bench_mesh.go=gameobject/proto/gameobject_desc.proto=game_object.prototype_desc")
set(model_bench_texts)
set(model_bench_outputs)
foreach(entry ${model_bench_kinds})
  string(REPLACE "=" ";" parts ${entry})
  list(GET parts 0 stem)
  list(APPEND model_bench_texts ${model_bench_data}/text/${stem}.txt)
endforeach()
add_custom_command(OUTPUT ${model_bench_texts}
  COMMAND ${QV_PYTHON} ${model_bench_script} ${model_bench_data}/text
  DEPENDS ${model_bench_script} ${CMAKE_SOURCE_DIR}/tools/archive/qvarchive.py
  COMMENT "model benchmark data"
  VERBATIM)
foreach(entry ${model_bench_kinds})
  string(REPLACE "=" ";" parts ${entry})
  list(GET parts 0 stem)
  list(GET parts 1 proto)
  list(GET parts 2 message)
  string(REGEX REPLACE "\\.go$" ".goc" output ${stem})
  if(output STREQUAL stem)
    set(output ${stem}c)
  endif()
  qv_qdf_encode(${model_bench_data}/${output} ${CMAKE_SOURCE_DIR}/engine/${proto} ${message}
    ${model_bench_data}/text/${stem}.txt)
  list(APPEND model_bench_outputs ${model_bench_data}/${output})
endforeach()
add_custom_target(gamesys_model_bench_data DEPENDS ${model_bench_outputs})

qv_bench(gamesys_model_bench
  bench_models.cpp
  LIBS gamesys gameobject graphics render resource rig script qdf qvlib qv_test_heap_count)
target_include_directories(gamesys_model_bench PRIVATE ../src)
target_compile_definitions(gamesys_model_bench PRIVATE MODEL_BENCH_DATA_DIR="${model_bench_data}")
add_dependencies(gamesys_model_bench gamesys_model_bench_data)
