# quor_discover_test_chunks(<target> LABEL <label> TIMEOUT <seconds> [LEAST <seconds>] CHUNK <cases>
#                           ENVIRONMENT <VAR=value>...)
# Registers the GoogleTest cases of <target> with CTest in chunks: the cases of one suite, at most
# CHUNK of them in one process, so that a program's start (sanitizer runtime, relocations, Qt,
# the leak check at exit) is paid once per chunk instead of once per case. The cases are listed
# when CTest runs (as gtest_discover_tests does in PRE_TEST mode), again only after a rebuild.
# CHUNK 1 registers every case on its own. A chunk's TIMEOUT is TIMEOUT for each of its cases, at
# least LEAST (a chunk of one or two long cases on a loaded machine), at most five TIMEOUTs.
function(quor_discover_test_chunks target)
  cmake_parse_arguments(A "" "LABEL;TIMEOUT;LEAST;CHUNK" "ENVIRONMENT" ${ARGN})
  if(NOT A_LEAST)
    set(A_LEAST ${A_TIMEOUT})
  endif()
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target})
  set(env "${A_ENVIRONMENT}")
  file(GENERATE OUTPUT ${base}_chunks_include-$<CONFIG>.cmake CONTENT
"set(QUOR_CHUNK_EXE [==[$<TARGET_FILE:${target}>]==])
set(QUOR_CHUNK_LIST [==[${base}_chunks-$<CONFIG>.cmake]==])
set(QUOR_CHUNK_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(QUOR_CHUNK_LABEL [==[${A_LABEL}]==])
set(QUOR_CHUNK_TIMEOUT [==[${A_TIMEOUT}]==])
set(QUOR_CHUNK_LEAST [==[${A_LEAST}]==])
set(QUOR_CHUNK_SIZE [==[${A_CHUNK}]==])
set(QUOR_CHUNK_ENV [==[${env}]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/QuorTestChunksList.cmake]==])
")
  # CTest reads this file with the build type it runs; a single-configuration build has one.
  set(include_file ${base}_chunks_include.cmake)
  file(WRITE ${include_file}
"if(EXISTS [==[${base}_chunks_include-${CMAKE_BUILD_TYPE}.cmake]==])
  include([==[${base}_chunks_include-${CMAKE_BUILD_TYPE}.cmake]==])
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
