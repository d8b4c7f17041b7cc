# Package helpers. A package folder holds its sources (headers beside them) and a tests/ folder;
# zorv_library builds the sources into one library and tests/ into one GoogleTest executable.

include(GoogleTest)

# zorv_library(<target> [DEPS <targets>...] [PRIVATE_DEPS <targets>...] [EXCLUDE <regex>...])
# Every .cpp/.c below the calling folder belongs to the library, except tests/, fuzz/ and the
# files matching an EXCLUDE pattern (sub-packages with their own CMakeLists.txt are excluded too).
function(zorv_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;EXCLUDE;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX "${CMAKE_CURRENT_SOURCE_DIR}/(.*/)?(tests|fuzz)/")
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${pattern}")
  endforeach()
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    zorv_tests(${target} DEPS ${ARG_TEST_DEPS})
  endif()
endfunction()

# zorv_tests(<library> [DEPS <targets>...] [LABELS <labels>...])
# One test executable <library>_tests from every .cpp under tests/, registered with CTest.
function(zorv_tests library)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB_RECURSE test_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT test_srcs)
    return()
  endif()
  add_executable(${library}_tests ${test_srcs})
  target_link_libraries(${library}_tests PRIVATE ${library} ${ARG_DEPS} platform_testing
                        GTest::gmock GTest::gtest_main)
  target_compile_definitions(${library}_tests PRIVATE
    ZORV_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
    ZORV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ZORV_BINARY_DIR="${PROJECT_BINARY_DIR}"
    ZORV_RESOURCE_DIR="${PROJECT_BINARY_DIR}")
  add_dependencies(${library}_tests zorv_resources)
  gtest_discover_tests(${library}_tests
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${library};${ARG_LABELS}")
endfunction()

# zorv_add_subfolders(): adds every sub-folder of the calling folder that has a CMakeLists.txt,
# in name order (platform layers, tools, benchmarks).
function(zorv_add_subfolders)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
