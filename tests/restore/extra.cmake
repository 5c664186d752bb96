target_link_libraries(${target} PRIVATE quor_test_fixtures)

# Both programs in a real X11 server: first windows, one step, screenshots.
add_test(NAME ProgramsRunInRealX11Windows
  COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/restore/x11_programs.py
          $<TARGET_FILE:QuorvaneBackup> $<TARGET_FILE:TransferSetup>)
set_tests_properties(ProgramsRunInRealX11Windows PROPERTIES LABELS restore TIMEOUT ${QUOR_TEST_LEAST_TIMEOUT})
