# Shared build helpers.

set(QUOR_WARNINGS -Wall -Wextra)

# Libraries are unity builds (sources compiled in batches): most of a library source's compile time
# went to parsing the same headers again; line numbers in reports stay those of each source.
option(QUOR_UNITY_LIBRARIES "Compile each library's sources in batches" ON)

# Sources that a unity build compiles on their own: each keeps a
# file-local helper or type whose name another source of its library uses too.
set(QUOR_UNITY_SKIP "")
foreach(src platform/xml/XmlSax.cpp platform/os/Files.cpp files/multicompany.types.cpp
            xml/quorxmlneu.cpp cad/UtilCompCad.cpp cad/CAD.Routines.cpp controls/winlistcombo.cpp
            masterdata/st_base.cpp cadarchive/ReadCad.cpp suppliers/SupplierOrderNumberGeneration.cpp
            cadview/quorcad.Text.cpp articles/Kfm.PlaceholderReplacements.cpp restore/RestoreTools.cpp
            restore/unQuorvaneRestorePages.cpp files/stklst.io.cpp xml/yqxml.cpp
            suppliers/SurfaceColorTexts.cpp)
  list(APPEND QUOR_UNITY_SKIP ${PROJECT_SOURCE_DIR}/${src})
endforeach()

# quor_library(<name> [DEPENDS targets...] [SOURCES_DIR dir])
# Builds the static library quor_<name> from every .cpp in the current folder (not recursive).
# Without sources it is an interface library, so that headers-only folders link the same way.
function(quor_library name)
  cmake_parse_arguments(Q "" "" "DEPENDS;PUBLIC_DEPENDS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(target quor_${name})
  if(srcs)
    add_library(${target} STATIC ${srcs})
    if(QUOR_UNITY_LIBRARIES)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
    endif()
    set_source_files_properties(${QUOR_UNITY_SKIP} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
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

# quor_embed_resource(<target> NAME <name> TYPE <type> FILE <path> [DEPENDS <targets>] FUNCTION <fn>)
# Links the bytes of FILE into <target> and generates `void <fn>()` (namespace quor) that
# registers them with quor::os::RegisterResource under NAME and TYPE. The program calls <fn> at
# start-up. FILE may be a generator expression (e.g. $<TARGET_FILE:other>); it is copied to a
# fixed path first so that the object is rebuilt whenever the file changes.
function(quor_embed_resource target)
  cmake_parse_arguments(R "" "NAME;TYPE;FILE;FUNCTION" "DEPENDS" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/res_${R_FUNCTION})
  set(copy ${dir}/${R_NAME}.bin)
  add_custom_command(OUTPUT ${copy}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${R_FILE} ${copy}
    DEPENDS ${R_DEPENDS} ${R_FILE}
    COMMENT "Embedding ${R_NAME} into ${target}" VERBATIM)
  set(sym quor_res_${R_FUNCTION})
  # Written only when the text changes, so that a new configure run does not relink.
  file(WRITE ${dir}/${R_FUNCTION}.S.in
".section .rodata\n.balign 16\n.global ${sym}_begin\n${sym}_begin:\n.incbin \"${copy}\"\n.global ${sym}_end\n${sym}_end:\n.byte 0\n.section .note.GNU-stack,\"\",@progbits\n")
  file(WRITE ${dir}/${R_FUNCTION}.cpp.in
"#include \"platform/os/Resources.h\"\nextern \"C\" const std::byte ${sym}_begin[];\nextern \"C\" const std::byte ${sym}_end[];\nnamespace quor {\nvoid ${R_FUNCTION}() {\n    os::RegisterResource(\"${R_NAME}\", \"${R_TYPE}\", std::span<const std::byte>(${sym}_begin, ${sym}_end));\n}\n}  // namespace quor\n")
  configure_file(${dir}/${R_FUNCTION}.S.in ${dir}/${R_FUNCTION}.S COPYONLY)
  configure_file(${dir}/${R_FUNCTION}.cpp.in ${dir}/${R_FUNCTION}.cpp COPYONLY)
  set_source_files_properties(${dir}/${R_FUNCTION}.S PROPERTIES OBJECT_DEPENDS ${copy} LANGUAGE ASM)
  target_sources(${target} PRIVATE ${dir}/${R_FUNCTION}.S ${dir}/${R_FUNCTION}.cpp ${copy})
endfunction()
