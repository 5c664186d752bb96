# cmake -DPROGRAM=<file> -P CheckNoQt.cmake
# Fails when the dynamic loader would load any Qt library into the program.

cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ldd ${PROGRAM} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ldd ${PROGRAM} failed (${rc}): ${err}")
endif()
string(REGEX MATCHALL "[^\n]*libQt[^\n]*" qt "${out}")
if(qt)
  list(JOIN qt "\n" text)
  message(FATAL_ERROR "${PROGRAM} loads Qt:\n${text}")
endif()
string(REGEX MATCHALL "\n" lines "${out}")
list(LENGTH lines n)
message(STATUS "${PROGRAM}: ${n} shared libraries, none of Qt")
