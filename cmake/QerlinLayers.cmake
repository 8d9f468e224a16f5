# Each folder of src/ is a static library of its own that names what it links. A folder's headers
# are reachable only through an include root that holds nothing but that folder (a link to it in
# the build tree), and a library sees the roots of the libraries it links and no others: an
# include that runs back up the layers fails to compile.
#
#   qerlin_layer(<folder> [LINKS <library> ...] [ALONE <file> ...] [APART <file> ...])
#
# makes qerlin_<folder> from the *.cpp files of the folder and its subfolders. With
# QERLINUI_UNITY_BUILD the files are compiled in batches of up to eight: a batch is a file of the
# build folder that includes them by their path under the layer's include root ("xml/receipt.cpp";
# not CMake's unity build, whose absolute paths would keep a clone elsewhere from the compiler
# cache), so the C libraries' and the standard library's headers are read once per batch. ALONE
# names files (relative to the folder) that are compiled on their own; APART, files that are
# batched only with each other: a program takes a whole batch from the archive when it needs one
# file of it, so a part that pulls in a library of its own stays apart. A file's own compile
# options or definitions would reach the rest of its batch: set them on the layer.

# The layers, lowest first: the one list that the build, the shipped library, the tests of each
# layer, the check for exit-time destructors and the README's layout check take.
set(QERLIN_LAYERS platform settings certificates ui credentials packaging header gateway xml engine
                  exports)

function(qerlin_layer folder)
  cmake_parse_arguments(ARG "" "" "LINKS;ALONE;APART" ${ARGN})
  set(target qerlin_${folder})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(batches "")
  if(QERLINUI_UNITY_BUILD)
    set(together ${sources})
    list(REMOVE_ITEM together ${ARG_ALONE} ${ARG_APART})
    qerlin_batches(${target} ${folder} together together batches)
    qerlin_batches(${target} ${folder} apart ARG_APART batches)
  endif()
  add_library(${target} STATIC ${sources} ${batches})
  if(QERLINUI_UNITY_BUILD)
    # A class of a file's own, with a member of a type in the file's anonymous namespace, is no
    # risk across units; in a batch GCC takes the file for a header and warns.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  set(root "${CMAKE_BINARY_DIR}/layers/${folder}")
  file(MAKE_DIRECTORY "${root}")
  file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${root}/${folder}" SYMBOLIC)
  target_include_directories(${target} PUBLIC "${root}")
  target_link_libraries(${target} PUBLIC ${ARG_LINKS})
  # The hooks that tests turn (the ...ForTesting functions) exist only in a build with the tests,
  # never in the library a packager builds. Only the files that define one are compiled with
  # them (the whole layer where it is compiled in batches): the library's other objects stay
  # those of the packager's build, which then finds them in the compiler cache. Test code takes
  # the definition from qerlin_under_test.
  if(BUILD_TESTING)
    if(QERLINUI_UNITY_BUILD)
      target_compile_definitions(${target} PRIVATE QERLINUI_TEST_HOOKS)
    else()
      foreach(source IN LISTS sources)
        file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/${source} hooks REGEX "QERLINUI_TEST_HOOKS")
        if(hooks)
          set_property(SOURCE ${source} APPEND PROPERTY COMPILE_DEFINITIONS QERLINUI_TEST_HOOKS)
        endif()
      endforeach()
    endif()
  endif()
endfunction()

# qerlin_batches(<target> <folder> <name> <files variable> <batches variable>): writes the batch
# files of the listed files (only when a batch's list changes), marks the files as compiled
# through them and appends the batches to the batches variable.
function(qerlin_batches target folder name files_variable batches_variable)
  set(batches ${${batches_variable}})
  set(files ${${files_variable}})
  list(LENGTH files count)
  set(first 0)
  while(first LESS count)
    list(SUBLIST files ${first} 8 batch)
    math(EXPR number "${first} / 8")
    math(EXPR first "${first} + 8")
    set(includes "")
    foreach(file IN LISTS batch)
      string(APPEND includes "#include \"${folder}/${file}\"\n")
    endforeach()
    set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_${name}_batch_${number}.cpp)
    file(CONFIGURE OUTPUT ${output} CONTENT "${includes}" @ONLY)
    list(TRANSFORM batch PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    set_source_files_properties(${batch} PROPERTIES HEADER_FILE_ONLY ON)
    list(APPEND batches ${output})
  endwhile()
  set(${batches_variable} ${batches} PARENT_SCOPE)
endfunction()
