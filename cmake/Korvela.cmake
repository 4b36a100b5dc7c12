# Shared build helpers: every layer is an object library folded into libApp.so,
# every test file is its own executable registered with ctest under its layer.

set(KORVELA_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# korvela_library_objects(<target>...): targets whose objects go into
# libApp.so. Their symbols stay inside the library unless a declaration is
# marked KORVELA_EXPORT (core/export.h), so a program that uses an unmarked
# one fails to link; calls inside the library bind directly.
function(korvela_library_objects)
  set_target_properties(${ARGN} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE -fno-semantic-interposition)
  endforeach()
endfunction()

# korvela_layer(<target> <dir> <dependencies>... [APART <source>...]): an
# object library of the sources in <dir> and its folders, but for those named
# APART (relative to <dir>; libApp.so links them on their own); the
# dependencies that are layers place it above them.
function(korvela_layer name dir)
  cmake_parse_arguments(PARSE_ARGV 2 layer "" "" "APART")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  list(TRANSFORM layer_APART PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/)
  list(REMOVE_ITEM sources ${layer_APART})
  add_library(${name} OBJECT ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  korvela_library_objects(${name})
  target_link_libraries(${name} PUBLIC ${layer_UNPARSED_ARGUMENTS})
  korvela_place_layer(${name} ${dir}/ ${layer_UNPARSED_ARGUMENTS})
endfunction()

# korvela_place_layer(<target> <path prefix> <dependencies>...): records a
# layer for korvela_layer_checks, with every layer it may use, directly or
# through another. Layers are placed bottom-up, so those below are known.
function(korvela_place_layer name prefix)
  get_property(layers GLOBAL PROPERTY KORVELA_LAYERS)
  set(below)
  foreach(dependency ${ARGN})
    if(dependency IN_LIST layers)
      get_property(indirect GLOBAL PROPERTY KORVELA_LAYER_BELOW_${dependency})
      list(APPEND below ${dependency} ${indirect})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES below)
  set_property(GLOBAL APPEND PROPERTY KORVELA_LAYERS ${name})
  set_property(GLOBAL PROPERTY KORVELA_LAYER_BELOW_${name} ${below})
  set_property(GLOBAL PROPERTY KORVELA_LAYER_PREFIX_${name} ${prefix})
endfunction()

# korvela_folder(<layer target> <folder> <sibling folders it may use>...):
# a folder of a layer that the include check holds to the siblings it names,
# besides everything its layer may use. Seen from outside the layer, a folder
# is the layer. Place every folder of a layer, so that none is left unchecked.
function(korvela_folder layer folder)
  set_property(GLOBAL APPEND PROPERTY KORVELA_FOLDERS_${layer} ${folder})
  set_property(GLOBAL PROPERTY KORVELA_FOLDER_USES_${layer}_${folder} ${ARGN})
endfunction()

# Layer names as people say them: korvela_drawing is "drawing", App is "app".
function(_korvela_layer_names out)
  set(names)
  foreach(target ${ARGN})
    string(REGEX REPLACE "^korvela_" "" name ${target})
    string(TOLOWER ${name} name)
    list(APPEND names ${name})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# korvela_layer_checks(<source dir>), once every layer is placed: the build
# fails on a dependency that points up (or sideways), in two ways.
# - korvela_link_check_<layer>: a shared library of the layer's objects and
#   those of the layers it may use, linked with --no-undefined, so a symbol
#   of any other layer is an undefined reference. It links objects already
#   compiled.
# - korvela_layer_includes: check_layer_includes.sh over every source, re-run
#   when one changes; it names the file and line of an upward include.
function(korvela_layer_checks source_dir)
  set(check_dir ${CMAKE_BINARY_DIR}/layer-checks)
  get_property(layers GLOBAL PROPERTY KORVELA_LAYERS)
  set(map "")
  foreach(layer ${layers})
    get_property(below GLOBAL PROPERTY KORVELA_LAYER_BELOW_${layer})
    get_property(prefix GLOBAL PROPERTY KORVELA_LAYER_PREFIX_${layer})
    _korvela_layer_names(name ${layer})
    _korvela_layer_names(below_names ${below})
    list(JOIN below_names " " below_text)
    get_property(folders GLOBAL PROPERTY KORVELA_FOLDERS_${layer})
    set(folder_names)
    foreach(folder ${folders})
      get_property(uses GLOBAL PROPERTY KORVELA_FOLDER_USES_${layer}_${folder})
      list(TRANSFORM uses PREPEND "${name}/")
      list(JOIN uses " " uses_text)
      string(APPEND map "${name}/${folder} ${prefix}${folder}/ ${name} ${below_text} ${uses_text}\n")
      list(APPEND folder_names ${name}/${folder})
    endforeach()
    list(JOIN folder_names " " folders_text)
    string(APPEND map "${name} ${prefix} ${below_text} ${folders_text}\n")

    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
      # Clang's sanitizer runtimes live in the executables, so every shared
      # library of such a build (the fuzzing one) has undefined references.
      continue()
    endif()
    set(check korvela_link_check_${name})
    get_target_property(type ${layer} TYPE)
    if(type STREQUAL "OBJECT_LIBRARY")
      # Linking object libraries directly folds their objects in, each once.
      add_library(${check} SHARED)
      target_link_libraries(${check} PRIVATE ${layer} ${below})
    else()
      # App and the host library: their own objects on what they link.
      get_target_property(uses ${layer} LINK_LIBRARIES)
      add_library(${check} SHARED $<TARGET_OBJECTS:${layer}>)
      target_link_libraries(${check} PRIVATE ${uses})
    endif()
    # Without debug information the links take half the time and a twentieth
    # of the disk; nobody loads these libraries.
    target_link_options(${check} PRIVATE LINKER:--no-undefined LINKER:--strip-debug)
    set_target_properties(${check} PROPERTIES AUTOMOC OFF LIBRARY_OUTPUT_DIRECTORY ${check_dir})
  endforeach()

  set(map_file ${check_dir}/layers.map)
  file(GENERATE OUTPUT ${map_file} CONTENT "${map}")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${source_dir}/*.h ${source_dir}/*.cpp)
  set(stamp ${check_dir}/includes.checked)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${KORVELA_CMAKE_DIR}/check_layer_includes.sh ${map_file} ${source_dir}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${KORVELA_CMAKE_DIR}/check_layer_includes.sh ${map_file} ${sources}
    COMMENT "Checking that no layer includes a header of a layer above it"
    VERBATIM)
  add_custom_target(korvela_layer_includes ALL DEPENDS ${stamp})
endfunction()

# korvela_tests(<label> <dir> [extra link libraries...])
function(korvela_tests label dir)
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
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

# korvela_coroutine_rules(<dir>...): the build fails on coroutine code that
# GCC 12 miscompiles (check_coroutine_rules.py names the file, line and rule);
# re-run whenever a source of those folders changes.
function(korvela_coroutine_rules)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(sources)
  foreach(dir ${ARGN})
    file(GLOB_RECURSE dir_sources CONFIGURE_DEPENDS ${dir}/*.h ${dir}/*.cpp)
    list(APPEND sources ${dir_sources})
  endforeach()
  set(stamp ${CMAKE_BINARY_DIR}/layer-checks/coroutines.checked)
  add_custom_command(OUTPUT ${stamp}
    COMMAND Python3::Interpreter ${KORVELA_CMAKE_DIR}/check_coroutine_rules.py ${ARGN}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${KORVELA_CMAKE_DIR}/check_coroutine_rules.py ${sources}
    COMMENT "Checking that coroutines avoid the shapes GCC 12 miscompiles"
    VERBATIM)
  add_custom_target(korvela_coroutine_rules ALL DEPENDS ${stamp})
endfunction()
