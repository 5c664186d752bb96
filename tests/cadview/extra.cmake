# The memory-room cases run the drawing probe (bench/cadview_blocks) optimised and without
# sanitizers, whose shadow memory falsifies memory-group and address-space limits. A build that is
# neither makes it in a sub-build of just that program, as the restore program's is made.
if(target STREQUAL "cadview_tests")
  if(QUOR_SANITIZE OR NOT CMAKE_BUILD_TYPE STREQUAL "Release")
    include(ExternalProject)
    set(probe_dir ${CMAKE_BINARY_DIR}/cadview-release)
    ExternalProject_Add(CadViewProbeRelease
      SOURCE_DIR ${PROJECT_SOURCE_DIR}
      BINARY_DIR ${probe_dir}
      CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DQUOR_SANITIZE=OFF -DQUOR_BENCH=ON
                 "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O1 -DNDEBUG"
                 -DCMAKE_UNITY_BUILD=ON -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER} -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
      BUILD_COMMAND ${CMAKE_COMMAND} --build ${probe_dir} --target bench_cadview_blocks -j ${QUOR_RESTORE_JOBS}
      BUILD_BYPRODUCTS ${probe_dir}/bench/bench_cadview_blocks
      INSTALL_COMMAND ""
      BUILD_ALWAYS ON
      USES_TERMINAL_BUILD ON)
    add_dependencies(${target} CadViewProbeRelease)
    target_compile_definitions(${target} PRIVATE QUOR_CADVIEW_PROBE="${probe_dir}/bench/bench_cadview_blocks")
  elseif(QUOR_BENCH)
    target_compile_definitions(${target} PRIVATE QUOR_CADVIEW_PROBE="${CMAKE_BINARY_DIR}/bench/bench_cadview_blocks")
  endif()
  target_compile_definitions(${target} PRIVATE QUOR_MEMORY_GROUP_RUNNER="${PROJECT_SOURCE_DIR}/bench/run-in-memory-group")
endif()
