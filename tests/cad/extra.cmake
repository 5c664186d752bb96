# Geometry oracles of the drawing tests: Boost.Geometry (headers) and Clipper.
find_path(QUOR_CLIPPER_INCLUDE clipper.hpp PATH_SUFFIXES polyclipping REQUIRED)
find_library(QUOR_CLIPPER_LIBRARY polyclipping REQUIRED)
target_include_directories(${target} SYSTEM PRIVATE ${QUOR_CLIPPER_INCLUDE})
target_link_libraries(${target} PRIVATE ${QUOR_CLIPPER_LIBRARY})
# The golden pictures are written through zlib.
find_package(ZLIB REQUIRED)
target_link_libraries(${target} PRIVATE ZLIB::ZLIB)
# The Boost.Geometry oracle of the fill test is compiled optimised in the sanitizer build too:
# unoptimised, its templates are most of the folder's test time. (A source with options of its
# own is compiled outside the unity batches.)
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/cad/FillOracleTest.cpp PROPERTIES
  COMPILE_OPTIONS "$<$<CONFIG:Debug>:-O1>")
