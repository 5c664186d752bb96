target_link_libraries(${target} PRIVATE quor_test_fixtures)
