# Each folder of src/ is a static library of its own that names what it links. A folder's headers
# are reachable only through an include root that holds nothing but that folder (a link to it in
# the build tree), and a library sees the roots of the libraries it links and no others: an
# include that runs back up the layers fails to compile.
#
#   qerlin_layer(<folder> [LINKS <library> ...])
#
# makes qerlin_<folder> from the *.cpp files of the folder and its subfolders.

# The layers, lowest first: the one list that the build, the shipped library, the tests of each
# layer, the check for exit-time destructors and the README's layout check take.
set(QERLIN_LAYERS platform settings certificates ui credentials packaging header gateway xml engine
                  exports)

function(qerlin_layer folder)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  set(target qerlin_${folder})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${target} STATIC ${sources})
  if(QERLINUI_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
    # A class of a file's own, with a member of a type in the file's anonymous namespace, is no
    # risk when the file is its own unit; in a batch GCC takes the file for a header and warns.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
  set(root "${CMAKE_BINARY_DIR}/layers/${folder}")
  file(MAKE_DIRECTORY "${root}")
  file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${root}/${folder}" SYMBOLIC)
  target_include_directories(${target} PUBLIC "${root}")
  target_link_libraries(${target} PUBLIC ${ARG_LINKS})
endfunction()
