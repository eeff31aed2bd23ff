# Run by ctest: the player's dynamic symbol table carries the hash functions native extensions
# call, and the LZ4 and XTEA functions.
#   cmake -DEXECUTABLE=<path> -DNM=<nm> -P check_player_exports.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${NM} -DC --defined-only ${EXECUTABLE} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${EXECUTABLE}")
endif()
foreach(name
    "qvHashString32" "qvHashString64" "qvHashBuffer32" "qvHashBuffer64" "qvHashInit32" "qvHashFinal64"
    "qvHashReverseSafe64" "LZ4DecompressBuffer" "LZ4CompressBuffer" "EncryptXTeaCTR" "DecryptXTeaCTR")
  string(FIND "${symbols}" " ${name}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${name} is not exported")
  endif()
endforeach()
