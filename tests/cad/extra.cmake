# Geometry oracles of the drawing tests: Boost.Geometry (headers) and Clipper.
find_path(QUOR_CLIPPER_INCLUDE clipper.hpp PATH_SUFFIXES polyclipping REQUIRED)
find_library(QUOR_CLIPPER_LIBRARY polyclipping REQUIRED)
target_include_directories(${target} SYSTEM PRIVATE ${QUOR_CLIPPER_INCLUDE})
target_link_libraries(${target} PRIVATE ${QUOR_CLIPPER_LIBRARY})
# The golden pictures are written through zlib.
find_package(ZLIB REQUIRED)
target_link_libraries(${target} PRIVATE ZLIB::ZLIB)
