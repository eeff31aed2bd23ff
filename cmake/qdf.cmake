# qdf schemas: proto2 files turned into records and descriptors by protoc-gen-qdf.
#
#   qv_qdf_schemas(<target> <proto files...>)
#
# Runs protoc with the generator for each schema (paths relative to the calling directory, files
# anywhere under engine/), compiles the generated <name>_qdf.cpp into the companion static library
# <target>_qdf, which <target> passes on to everything that links it as a whole archive (so every
# registrar runs), and puts the generated headers on the public include path. <target> may be a
# static or interface library or an executable. Schemas import each other by their path below
# engine/ (import "qdf/proto/vmath.proto";) and code includes them the same way
# (#include "qdf/proto/vmath_qdf.h"). The engine/qdf directory defines the generator and must be
# processed before any caller, which the module order of the top-level list guarantees. The
# package names the namespace: "game_object" gives qvGameObjectQDF. Every schema declared here is
# also walked by qdf_tree_test, which checks that each descriptor resolves by its name hash. A
# generated file is replaced only when its bytes change, so a build after the first compiles
# nothing again (qdf_schema_build_rewrites_only_changed_files holds it to that).
#
#   qv_qdf_encode(<output> <proto file> <message> <text file> [COMPLETE <source>])
#
# Encodes a protobuf text-format fixture into wire bytes with protoc at build time; <message> is
# the full name ("qdf_test.every_kind"). Add <output> to a target's sources (or DEPENDS) to build
# it. protoc only warns when a required field is missing, which suites of the loaders want; with
# COMPLETE (games, whose resources the player refuses without them) the warning fails the build,
# naming <source>, the file the text was made from.

# Script mode, run by qv_qdf_encode's build step: protoc reads the text on standard input.
if(CMAKE_SCRIPT_MODE_FILE AND QV_QDF_ENCODE)
  execute_process(
    COMMAND ${PROTOC} --proto_path=${ROOT} --encode=${MESSAGE} ${PROTO}
    INPUT_FILE ${INPUT}
    OUTPUT_FILE ${OUTPUT}
    ERROR_VARIABLE errors
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(REMOVE ${OUTPUT})
    message(FATAL_ERROR "${errors}protoc could not encode ${INPUT} as ${MESSAGE}")
  endif()
  if(errors MATCHES "missing required fields: *([^\n]*)")
    if(NOT COMPLETE STREQUAL "")
      file(REMOVE ${OUTPUT})
      message(FATAL_ERROR "${COMPLETE} does not give every field a ${MESSAGE} requires: ${CMAKE_MATCH_1}")
    endif()
    message("${errors}")
  elseif(NOT errors STREQUAL "")
    message("${errors}")
  endif()
  return()
endif()

# Script mode, run by qv_qdf_schemas' build step: protoc writes into a staging folder and only a
# file whose bytes changed replaces the generated one, so that a rebuilt generator (or a re-run
# CMake) leaves the files, and everything compiled from them, untouched; ninja re-checks the
# outputs' times after the step. The depfile names the real outputs, the source first: ninja
# matches the depfile's first target against the step's first output.
if(CMAKE_SCRIPT_MODE_FILE AND QV_QDF_GENERATE)
  file(REMOVE_RECURSE ${STAGING})
  file(MAKE_DIRECTORY ${STAGING})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
            ${PROTOC} --plugin=protoc-gen-qdf=${GENERATOR} --qdf_out=${STAGING}
            --proto_path=${ROOT} --dependency_out=${STAGING}/deps.d ${PROTO}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "protoc-gen-qdf could not generate ${PROTO}")
  endif()
  get_filename_component(dir ${OUT_DIR}/${STEM} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  foreach(suffix _qdf.cpp _qdf.h)
    file(COPY_FILE ${STAGING}/${STEM}${suffix} ${OUT_DIR}/${STEM}${suffix} ONLY_IF_DIFFERENT)
  endforeach()
  file(READ ${STAGING}/deps.d deps)
  string(FIND "${deps}" ": " colon)
  math(EXPR colon "${colon} + 2")
  string(SUBSTRING "${deps}" ${colon} -1 inputs)
  file(WRITE ${DEPFILE} "${OUT_DIR}/${STEM}_qdf.cpp ${OUT_DIR}/${STEM}_qdf.h: ${inputs}")
  file(REMOVE_RECURSE ${STAGING})
  return()
endif()

include_guard(GLOBAL)

find_package(Protobuf REQUIRED GLOBAL)
# Kept in the cache so that callers in every directory find this file for the encode step.
set(_QV_QDF_CMAKE_FILE ${CMAKE_CURRENT_LIST_FILE} CACHE INTERNAL "")

function(_qv_qdf_relative out proto)
  get_filename_component(abs ${proto} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/engine ${abs})
  if(rel MATCHES "^\\.\\.")
    message(FATAL_ERROR "qdf schema ${abs} lies outside ${CMAKE_SOURCE_DIR}/engine")
  endif()
  set(${out}_ABS ${abs} PARENT_SCOPE)
  set(${out}_REL ${rel} PARENT_SCOPE)
endfunction()

function(qv_qdf_schemas target)
  set(root ${CMAKE_SOURCE_DIR}/engine)
  set(out_dir ${CMAKE_BINARY_DIR}/generated/qdf)
  set(staging_root ${CMAKE_BINARY_DIR}/generated/qdf_staging)
  file(MAKE_DIRECTORY ${out_dir})

  # Descriptors register themselves from static initialisers, which a static library drops when
  # nothing refers to their object file. The generated code of a module therefore goes into a
  # companion library that everything linking the module takes whole. The qdf module's own
  # schemas are kept linked by its registry instead.
  if(target STREQUAL "qdf")
    set(holder qdf)
  else()
    set(holder ${target}_qdf)
    if(NOT TARGET ${holder})
      add_library(${holder} STATIC)
      target_compile_options(${holder} PRIVATE ${QV_ENGINE_FLAGS})
      target_link_libraries(${holder} PUBLIC qdf)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "INTERFACE_LIBRARY")
        set(scope INTERFACE)
      else()
        set(scope PUBLIC)
      endif()
      target_link_libraries(${target} ${scope} "$<LINK_LIBRARY:WHOLE_ARCHIVE,${holder}>")
      set_property(GLOBAL APPEND PROPERTY QV_QDF_SCHEMA_LIBRARIES ${holder})
    endif()
  endif()
  target_include_directories(${holder} PUBLIC ${out_dir})

  foreach(proto ${ARGN})
    _qv_qdf_relative(schema ${proto})
    string(REGEX REPLACE "\\.proto$" "" stem ${schema_REL})
    set(header ${out_dir}/${stem}_qdf.h)
    set(source ${out_dir}/${stem}_qdf.cpp)
    # The generator links the base library, which carries the sanitizer runtime in sanitized
    # trees; protoc's own allocations are not ours to report (the script sets ASAN_OPTIONS).
    add_custom_command(
      OUTPUT ${source} ${header}
      COMMAND ${CMAKE_COMMAND} -DQV_QDF_GENERATE=1 -DPROTOC=${Protobuf_PROTOC_EXECUTABLE}
              -DGENERATOR=$<TARGET_FILE:qdf_generator> -DROOT=${root} -DPROTO=${schema_ABS}
              -DSTEM=${stem} -DOUT_DIR=${out_dir} -DSTAGING=${staging_root}/${stem}
              -DDEPFILE=${source}.d -P ${_QV_QDF_CMAKE_FILE}
      DEPENDS ${schema_ABS} qdf_generator ${_QV_QDF_CMAKE_FILE}
      DEPFILE ${source}.d
      COMMENT "qdf schema ${schema_REL}"
      VERBATIM)
    target_sources(${holder} PRIVATE ${header} ${source})
    set_property(GLOBAL APPEND PROPERTY QV_QDF_SCHEMAS "${stem}")
  endforeach()
endfunction()

function(qv_qdf_encode output proto message text)
  cmake_parse_arguments(E "" "COMPLETE" "" ${ARGN})
  _qv_qdf_relative(schema ${proto})
  get_filename_component(text_abs ${text} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(output_abs ${output} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  get_filename_component(output_dir ${output_abs} DIRECTORY)
  add_custom_command(
    OUTPUT ${output_abs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
    COMMAND ${CMAKE_COMMAND} -DQV_QDF_ENCODE=1 -DPROTOC=${Protobuf_PROTOC_EXECUTABLE}
            -DROOT=${CMAKE_SOURCE_DIR}/engine -DMESSAGE=${message} -DPROTO=${schema_ABS}
            -DINPUT=${text_abs} -DOUTPUT=${output_abs} "-DCOMPLETE=${E_COMPLETE}" -P ${_QV_QDF_CMAKE_FILE}
    DEPENDS ${schema_ABS} ${text_abs} ${_QV_QDF_CMAKE_FILE}
    COMMENT "qdf fixture ${text}"
    VERBATIM)
endfunction()

# Deferred to the end of the top-level directory by engine/qdf: a test that walks every schema
# any library in the tree declared, so a module's descriptors are checked the moment it joins.
function(_qv_qdf_tree_test)
  if(NOT QV_BUILD_TESTS)
    return()
  endif()
  get_property(schemas GLOBAL PROPERTY QV_QDF_SCHEMAS)
  get_property(libraries GLOBAL PROPERTY QV_QDF_SCHEMA_LIBRARIES)
  set(includes "")
  set(symbols "")
  foreach(stem ${schemas})
    string(MAKE_C_IDENTIFIER ${stem} symbol)
    string(APPEND includes "#include \"${stem}_qdf.h\"\n")
    string(APPEND symbols "    &QDF_SCHEMA_${symbol},\n")
  endforeach()
  set(list_file ${CMAKE_BINARY_DIR}/generated/qdf/tree_schemas.inc)
  file(CONFIGURE OUTPUT ${list_file} CONTENT
    "// Every schema of the tree, collected by CMake. Do not edit.\n${includes}\nstatic const qvQDF::SchemaFile* const TREE_SCHEMAS[] = {\n${symbols}};\n")
  qv_test(qdf_tree_test ${CMAKE_SOURCE_DIR}/engine/qdf/test/test_tree_descriptors.cpp
    LIBS ${libraries} qdf qvlib)
  target_include_directories(qdf_tree_test PRIVATE ${CMAKE_BINARY_DIR}/generated/qdf)
endfunction()
