target_link_libraries(${target} PRIVATE quor_test_fixtures)
add_dependencies(${target} quor-restore-probe)
target_compile_definitions(${target} PRIVATE QUOR_RESTORE_PROBE="$<TARGET_FILE:quor-restore-probe>")

# Both programs in a real X11 server: first windows, one step, screenshots.
add_test(NAME ProgramsRunInRealX11Windows
  COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/restore/x11_programs.py
          $<TARGET_FILE:QuorvaneBackup> $<TARGET_FILE:TransferSetup>)
set_tests_properties(ProgramsRunInRealX11Windows PROPERTIES LABELS restore TIMEOUT ${QUOR_TEST_LEAST_TIMEOUT})
