target_link_libraries(${target} PRIVATE quor_test_fixtures)
add_dependencies(${target} quor-fake-installation)
target_compile_definitions(${target} PRIVATE QUOR_FAKE_INSTALLATION_TOOL="$<TARGET_FILE:quor-fake-installation>")
