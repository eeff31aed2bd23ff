# Run by ctest (cmake -P): a scratch project that generates and compiles one schema (which imports
# another) through cmake/qdf.cmake, built with ninja, proves that
#   - a second build does nothing, nor does a build after CMake ran again;
#   - a newer generator re-runs the schema step but, its output being the same, compiles nothing;
#   - a changed imported schema regenerates and recompiles the file that imports it.
#
#   -DSOURCE_DIR=<tree> -DWORK_DIR=<scratch folder> -DGENERATOR=<protoc-gen-qdf> -DNINJA=<ninja>
#   -DCXX=<compiler>

file(REMOVE_RECURSE ${WORK_DIR})
set(project ${WORK_DIR}/project)
set(build ${WORK_DIR}/build)
file(MAKE_DIRECTORY ${project}/engine/rebuild)
# A copy of the generator, so that the test can make it newer without touching the tree's.
file(COPY_FILE ${GENERATOR} ${WORK_DIR}/protoc-gen-qdf)

file(WRITE ${project}/engine/rebuild/base.proto
  "syntax = \"proto2\";\npackage rebuild;\nmessage base { optional uint32 a = 1; }\n")
file(WRITE ${project}/engine/rebuild/top.proto
  "syntax = \"proto2\";\npackage rebuild;\nimport \"rebuild/base.proto\";\n"
  "message top { optional base b = 1; }\n")
file(WRITE ${project}/CMakeLists.txt "
cmake_minimum_required(VERSION 3.25)
project(qdf_rebuild CXX)
set(CMAKE_CXX_STANDARD 17)
add_executable(qdf_generator IMPORTED)
set_target_properties(qdf_generator PROPERTIES IMPORTED_LOCATION ${WORK_DIR}/protoc-gen-qdf)
add_library(qdf INTERFACE)
target_include_directories(qdf INTERFACE ${SOURCE_DIR}/engine/qdf/include ${SOURCE_DIR}/engine/qvlib/include)
include(${SOURCE_DIR}/cmake/qdf.cmake)
add_library(schemas INTERFACE)
qv_qdf_schemas(schemas engine/rebuild/base.proto engine/rebuild/top.proto)
")

function(configure)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${project} -B ${build} -G Ninja -DCMAKE_MAKE_PROGRAM=${NINJA}
            -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Release
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the scratch project did not configure:\n${output}")
  endif()
endfunction()

# Builds the scratch project; <out> gets ninja's output.
function(build out)
  execute_process(COMMAND ${NINJA} -C ${build} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the scratch project did not build:\n${output}")
  endif()
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

function(expect_no_work what output)
  if(NOT output MATCHES "no work to do")
    message(FATAL_ERROR "${what}: ninja found work to do:\n${output}")
  endif()
endfunction()

configure()
build(output)
if(NOT output MATCHES "top_qdf.cpp.o")
  message(FATAL_ERROR "the first build compiled no generated file:\n${output}")
endif()

build(output)
expect_no_work("a second build" "${output}")

configure()
build(output)
expect_no_work("a build after CMake ran again" "${output}")

# File times have whole-second granularity on some file systems.
execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1.1)
file(TOUCH ${WORK_DIR}/protoc-gen-qdf)
build(output)
if(NOT output MATCHES "qdf schema rebuild/top.proto")
  message(FATAL_ERROR "a newer generator did not re-run the schema step:\n${output}")
endif()
if(output MATCHES "Building CXX")
  message(FATAL_ERROR "a newer generator with the same output recompiled generated files:\n${output}")
endif()
build(output)
expect_no_work("a build after the generator step" "${output}")

execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1.1)
file(WRITE ${project}/engine/rebuild/base.proto
  "syntax = \"proto2\";\npackage rebuild;\nmessage base { optional uint32 a = 1; optional uint32 c = 2; }\n")
build(output)
if(NOT output MATCHES "top_qdf.cpp.o")
  message(FATAL_ERROR "a changed imported schema did not recompile the file importing it:\n${output}")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
