# The library interface is tested through the shared library itself, loaded at run time.
add_dependencies(${target} quor_pavi)
target_compile_definitions(${target} PRIVATE QUOR_PAVI_LIBRARY="$<TARGET_FILE:quor_pavi>")
target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
