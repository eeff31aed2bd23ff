# Run by ctest (cmake -P): every header native extensions see, engine/<module>/include/qvsdk/...,
# must compile on its own with nothing but the SDK trees and the system on the include path. A
# header that includes one of the engine's private headers (qvlib/..., resource/...) fails here.
#
#   -DSOURCE_DIR=<tree> -DWORK_DIR=<scratch folder> -DCXX=<compiler>

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/include/qvsdk)

# The SDK trees of every module, side by side under one include root.
file(GLOB sdk_modules LIST_DIRECTORIES true ${SOURCE_DIR}/engine/*/include/qvsdk/*)
set(headers)
foreach(module_dir ${sdk_modules})
  if(IS_DIRECTORY ${module_dir})
    get_filename_component(module ${module_dir} NAME)
    file(COPY ${module_dir}/ DESTINATION ${WORK_DIR}/include/qvsdk/${module})
    file(GLOB_RECURSE module_headers RELATIVE ${module_dir} ${module_dir}/*.h)
    foreach(header ${module_headers})
      list(APPEND headers qvsdk/${module}/${header})
    endforeach()
  endif()
endforeach()
if(NOT headers)
  message(FATAL_ERROR "no SDK headers found under ${SOURCE_DIR}/engine/*/include/qvsdk")
endif()

set(failed)
foreach(header ${headers})
  string(MAKE_C_IDENTIFIER ${header} stem)
  file(WRITE ${WORK_DIR}/${stem}.cpp "#include <${header}>\n")
  execute_process(
    COMMAND ${CXX} -std=c++17 -fsyntax-only -Wall -Wextra -I ${WORK_DIR}/include ${WORK_DIR}/${stem}.cpp
    RESULT_VARIABLE status
    ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    list(APPEND failed ${header})
    message("${header} does not compile with only the SDK and the system headers:\n${errors}")
  endif()
endforeach()
list(LENGTH headers count)
if(failed)
  message(FATAL_ERROR "SDK headers that reach outside the SDK: ${failed}")
endif()
message("${count} SDK headers compile on their own")
