# The preloader's fixtures, shared by the resource tests and benchmark.
#
#   qv_preload_fixtures(<target> <output dir>)
#
# test/fixtures/preload/make_nodes.py writes the fixtures as protobuf text into <output dir>/text
# when CMake configures (the list of files is known only then); each is encoded by protoc at build
# time into <output dir>/tree, the directory a test mounts. <target> builds them all. The schema,
# resource_test.preload_node, is compiled into the library resource_preload_schemas.

include_guard(GLOBAL)

set(QV_PRELOAD_PROTO ${CMAKE_CURRENT_LIST_DIR}/test/proto/preload.proto CACHE INTERNAL "")
set(QV_PRELOAD_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/test/fixtures/preload/make_nodes.py CACHE INTERNAL "")

function(qv_preload_fixtures target out)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QV_PRELOAD_SCRIPT})
  execute_process(
    COMMAND ${QV_PYTHON} ${QV_PRELOAD_SCRIPT} ${out}/text
    OUTPUT_VARIABLE paths
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "make_nodes.py could not write the preloader fixtures")
  endif()
  string(REPLACE "\n" ";" paths "${paths}")
  set(outputs)
  foreach(path ${paths})
    if(path STREQUAL "")
      continue()
    endif()
    qv_qdf_encode(${out}/tree${path} ${QV_PRELOAD_PROTO} resource_test.preload_node ${out}/text${path})
    list(APPEND outputs ${out}/tree${path})
  endforeach()
  add_custom_target(${target} DEPENDS ${outputs})
endfunction()
