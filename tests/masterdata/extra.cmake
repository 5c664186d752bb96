# The placeholder library that the placeholder tests load: a C shared object built here, its path
# handed to the tests.
add_library(paviph_fixture SHARED ${CMAKE_CURRENT_SOURCE_DIR}/masterdata/phlib/PaviPh.c)
set_target_properties(paviph_fixture PROPERTIES C_VISIBILITY_PRESET hidden)
add_dependencies(${target} paviph_fixture)
target_compile_definitions(${target} PRIVATE QUOR_PAVIPH_FIXTURE="$<TARGET_FILE:paviph_fixture>")
# The stand-in of the drawing-archive web service (HTTP and HTTPS on 127.0.0.1), requests read
# with libxml2.
find_package(PkgConfig REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(LibXml2 REQUIRED)
target_link_libraries(${target} PRIVATE PkgConfig::HTTPLIB LibXml2::LibXml2)
