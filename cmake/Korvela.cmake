# Shared build helpers: every layer is an object library folded into libApp.so,
# every test file is its own executable registered with ctest under its layer.

function(korvela_layer name dir)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  add_library(${name} OBJECT ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

# korvela_tests(<label> <dir> [extra link libraries...])
function(korvela_tests label dir)
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(test_source ${tests})
    get_filename_component(test_name ${test_source} NAME_WE)
    set(target ${label}_${test_name})
    add_executable(${target} ${test_source})
    target_link_libraries(${target} PRIVATE korvela_test_support ${ARGN})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES LABELS ${label}
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KORVELA_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures;KORVELA_BIN=${CMAKE_BINARY_DIR}/bin")
  endforeach()
endfunction()
