# Shared build helpers.

set(QUOR_WARNINGS -Wall -Wextra)

# quor_library(<name> [DEPENDS targets...] [SOURCES_DIR dir])
# Builds the static library quor_<name> from every .cpp in the current folder (not recursive).
# Without sources it is an interface library, so that headers-only folders link the same way.
function(quor_library name)
  cmake_parse_arguments(Q "" "" "DEPENDS;PUBLIC_DEPENDS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(target quor_${name})
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_compile_options(${target} PRIVATE ${QUOR_WARNINGS})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${Q_DEPENDS} ${Q_PUBLIC_DEPENDS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${Q_DEPENDS} ${Q_PUBLIC_DEPENDS})
  endif()
  set_property(GLOBAL APPEND PROPERTY QUOR_LIBRARIES ${target})
endfunction()
