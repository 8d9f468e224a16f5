# Compiles named files into the library as byte arrays, found at run time by name
# (see src/platform/data/resources.h). A resource whose file is missing is recorded as absent.
# A compressed entry is stored as "ziP" 0x01 followed by a zlib stream (the loader inflates it).
#
#   qerlin_embed_resources(TARGET <object library to create>
#                          ENTRIES <name> <file> [<name> <file> ...]
#                          [COMPRESSED <name> ...])
#
# The table is generated at build time by a small host tool, so that a changed file rebuilds it.

add_executable(qerlin_embed_resources ${CMAKE_CURRENT_LIST_DIR}/embed_resources.cpp)
target_link_libraries(qerlin_embed_resources PRIVATE PkgConfig::ZLIB)

function(qerlin_embed_resources)
  cmake_parse_arguments(ARG "" "TARGET" "ENTRIES;COMPRESSED" ${ARGN})
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${ARG_TARGET}.cpp")
  set(arguments "")
  set(depends "")
  list(LENGTH ARG_ENTRIES n)
  if(n GREATER 0)
    math(EXPR last "${n} - 1")
    foreach(i RANGE 0 ${last} 2)
      math(EXPR j "${i} + 1")
      list(GET ARG_ENTRIES ${i} name)
      list(GET ARG_ENTRIES ${j} file)
      set(kind plain)
      if(name IN_LIST ARG_COMPRESSED)
        set(kind compressed)
      endif()
      if(file AND EXISTS "${file}" AND NOT IS_DIRECTORY "${file}")
        list(APPEND depends "${file}")
      else()
        set(file NONE)
      endif()
      list(APPEND arguments "${name}" "${file}" ${kind})
    endforeach()
  endif()
  add_custom_command(OUTPUT "${output}"
    COMMAND qerlin_embed_resources "${output}" ${arguments}
    DEPENDS qerlin_embed_resources ${depends}
    COMMENT "Embedding resources"
    VERBATIM)
  add_library(${ARG_TARGET} OBJECT "${output}")
  target_link_libraries(${ARG_TARGET} PRIVATE qerlin_platform)
endfunction()
