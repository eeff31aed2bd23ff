# Run by ctest: the program's dynamic symbol table carries exactly the 35 particle functions,
# under their plain C names (no C++ mangling), and no retire function (the engine keeps that one
# to itself).
#   cmake -DEXECUTABLE=<path> -DNM=<nm> -P check_exports.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${NM} -D --defined-only ${EXECUTABLE} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${EXECUTABLE}")
endif()
set(expected
  Particle_CreateContext Particle_DestroyContext Particle_GetContextMaxParticleCount
  Particle_SetContextMaxParticleCount Particle_NewPrototype Particle_NewPrototypeFromQDF
  Particle_DeletePrototype Particle_ReloadPrototype Particle_GetEmitterCount Particle_GetMaterialPath
  Particle_GetTileSourcePath Particle_GetMaterial Particle_SetMaterial Particle_GetTileSource
  Particle_SetTileSource Particle_CreateInstance Particle_DestroyInstance Particle_ReloadInstance
  Particle_StartInstance Particle_StopInstance Particle_ResetInstance Particle_SetPosition
  Particle_SetRotation Particle_SetScale Particle_SetScaleAlongZ Particle_IsSleeping Particle_Update
  Particle_GenerateVertexData Particle_GetVertexBufferSize Particle_RenderEmitter
  Particle_SetRenderConstant Particle_ResetRenderConstant Particle_GetStats Particle_GetInstanceStats
  Particle_Hash)
string(REGEX MATCHALL "[0-9a-f]+ T Particle_[A-Za-z0-9_]+" found "${symbols}")
set(names)
foreach(line ${found})
  string(REGEX REPLACE "^[0-9a-f]+ T " "" name "${line}")
  list(APPEND names ${name})
endforeach()
list(LENGTH expected expected_count)
list(LENGTH names found_count)
foreach(name ${expected})
  if(NOT name IN_LIST names)
    message(FATAL_ERROR "${name} is not exported")
  endif()
endforeach()
if(NOT found_count EQUAL expected_count)
  message(FATAL_ERROR "expected ${expected_count} Particle_ exports, found ${found_count}: ${names}")
endif()
if("Particle_RetireInstance" IN_LIST names)
  message(FATAL_ERROR "Particle_RetireInstance must not be exported")
endif()
message(STATUS "${found_count} Particle_ exports")
