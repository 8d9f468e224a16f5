# The JPK_V7M generator of tests, benchmarks and fuzz seeds; included by each of them, made once.
if(NOT TARGET qerlin_jpk_generator)
  add_library(qerlin_jpk_generator STATIC ${CMAKE_CURRENT_LIST_DIR}/jpk_generator.cpp)
  target_include_directories(qerlin_jpk_generator PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
  target_compile_features(qerlin_jpk_generator PUBLIC cxx_std_20)
endif()
