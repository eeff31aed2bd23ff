# Archives built from a tree of files by tools/archive/qvarchive.py.
#
#   qv_resource_archive(<output dir> ROOT <dir> [NAME game] [MODE lz4] [DEPENDS files...]
#                       [OUTPUTS_VAR var] [ARGS extra builder arguments...])
#
# Builds <output dir>/<name>.arci, .arcd and .qvmanifest at build time; OUTPUTS_VAR receives the
# three paths for a target's DEPENDS. The cipher key comes from QV_ARCHIVE_CIPHER_KEY.
#
#   qv_resource_embedded_archive(<target> <prefix> ROOT <dir> [DEPENDS files...])
#
# The built-in archive: a static library holding the three files of an LZ4 archive of ROOT with
# SHA-1 digests as aligned arrays <prefix>_ARCI, <prefix>_ARCD, <prefix>_QVMANIFEST and their
# <prefix>_..._SIZE values, declared in the generated header "<prefix in lower case>.h".

include_guard(GLOBAL)

set(QV_ARCHIVE_TOOL ${CMAKE_SOURCE_DIR}/tools/archive/qvarchive.py CACHE INTERNAL "")

function(qv_resource_archive output_dir)
  cmake_parse_arguments(A "" "ROOT;NAME;MODE;OUTPUTS_VAR" "DEPENDS;ARGS" ${ARGN})
  if(NOT A_NAME)
    set(A_NAME game)
  endif()
  if(NOT A_MODE)
    set(A_MODE lz4)
  endif()
  # A tree in the source folder is globbed; a generated tree is tracked by the caller's DEPENDS
  # (its files do not exist when the build starts).
  set(sources)
  file(RELATIVE_PATH below_build ${CMAKE_BINARY_DIR} ${A_ROOT})
  if(below_build MATCHES "^\\.\\.")
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${A_ROOT}/*)
  endif()
  set(outputs ${output_dir}/${A_NAME}.arci ${output_dir}/${A_NAME}.arcd ${output_dir}/${A_NAME}.qvmanifest)
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${QV_PYTHON} ${QV_ARCHIVE_TOOL} build --root ${A_ROOT} --output ${output_dir} --name ${A_NAME}
            --mode ${A_MODE} --cipher-key ${QV_ARCHIVE_CIPHER_KEY} ${A_ARGS}
    DEPENDS ${QV_ARCHIVE_TOOL} ${sources} ${A_DEPENDS}
    COMMENT "archive ${output_dir}/${A_NAME}"
    VERBATIM)
  if(A_OUTPUTS_VAR)
    set(${A_OUTPUTS_VAR} ${outputs} PARENT_SCOPE)
  endif()
endfunction()

function(qv_resource_embedded_archive target prefix)
  cmake_parse_arguments(E "" "ROOT" "DEPENDS" ${ARGN})
  string(TOLOWER ${prefix} stem)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${stem}_archive)
  qv_resource_archive(${out} ROOT ${E_ROOT} NAME builtins MODE lz4 DEPENDS ${E_DEPENDS}
                      OUTPUTS_VAR archive ARGS --resource-hash sha1)
  add_custom_command(
    OUTPUT ${out}/${stem}.cpp ${out}/${stem}.h
    COMMAND ${QV_PYTHON} ${QV_ARCHIVE_TOOL} embed --prefix ${prefix} --input-dir ${out} --name builtins
            --output ${out}/${stem}.cpp --header ${out}/${stem}.h
    DEPENDS ${QV_ARCHIVE_TOOL} ${archive}
    COMMENT "embedded archive ${prefix}"
    VERBATIM)
  add_library(${target} STATIC ${out}/${stem}.cpp ${out}/${stem}.h)
  target_include_directories(${target} PUBLIC ${out})
endfunction()
