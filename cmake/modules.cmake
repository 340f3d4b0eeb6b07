# zamrel_module(NAME [SOURCES files...] [DEPS libs...])
# Builds src/NAME/*.cpp (or the SOURCES given) into the static library zamrel_NAME.
function(zamrel_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;EXCLUDE;DEPS" ${ARGN})
  if(ARG_SOURCES)
    set(srcs ${ARG_SOURCES})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  foreach(ex ${ARG_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  add_library(zamrel_${name} STATIC ${srcs})
  target_include_directories(zamrel_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(zamrel_${name} PUBLIC ${ARG_DEPS} nlohmann_json::nlohmann_json fmt::fmt Threads::Threads)
endfunction()

# zamrel_add_tests(LABEL [DEPS libs...])
# Every tests/LABEL/*-test.cpp becomes its own GoogleTest executable, registered with CTest under LABEL.
function(zamrel_add_tests label)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*-test.cpp)
  foreach(file ${tests})
    get_filename_component(name ${file} NAME_WE)
    add_executable(${name} ${file})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS ${label} TIMEOUT 600
      ENVIRONMENT "ZAMREL_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZAMREL_BINARY_DIR=${CMAKE_BINARY_DIR}")
  endforeach()
endfunction()

# zamrel_asset_table(TARGET DIST_DIR): compresses every file of DIST_DIR into a generated C++ table.
function(zamrel_asset_table target dist)
  set(out ${CMAKE_BINARY_DIR}/generated/front-end-assets.cpp)
  file(GLOB_RECURSE dist_files CONFIGURE_DEPENDS ${dist}/*)
  add_custom_command(OUTPUT ${out}
    COMMAND zamrel-asset-table ${dist} ${out}
    DEPENDS zamrel-asset-table ${dist_files}
    COMMENT "Compressing the front end into the asset table")
  add_library(${target} STATIC ${out})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
endfunction()
