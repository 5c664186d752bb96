# cmake -DCHECK=<CheckLayering.cmake> -DFIXTURE=<dir> -P CheckLayeringSelfTest.cmake
# Runs the layering check on a graph and a tree that break every rule once and expects it to
# fail naming each break.

cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${CMAKE_COMMAND} -DGRAPH=${FIXTURE}/graph.cmake -DSOURCE_DIR=${FIXTURE}/tree
                        -P ${CHECK}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(out "${out}${err}")
if(rc EQUAL 0)
  message(FATAL_ERROR "the layering check passed a broken graph:\n${out}")
endif()
file(STRINGS ${FIXTURE}/expected.txt expected)
foreach(line IN LISTS expected)
  string(FIND "${out}" "${line}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the layering check did not report \"${line}\":\n${out}")
  endif()
endforeach()
list(LENGTH expected n)
message(STATUS "the layering check reported all ${n} breaks")
