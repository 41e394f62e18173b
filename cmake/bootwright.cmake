# SPDX-License-Identifier: Apache-2.0
# bw_library(NAME [SRCS ...] DEPS ... TESTS ... [TEST_DEPS ...])
# One static library per folder (an interface library for a folder of
# headers only, without SRCS), plus one GoogleTest binary for the folder's
# *_test.cc files (when BUILD_TESTING is on). Tests learn where the source tree is through BW_SOURCE_DIR.
function(bw_library name)
  cmake_parse_arguments(A "" "" "SRCS;DEPS;TESTS;TEST_DEPS" ${ARGN})
  if(A_SRCS)
    add_library(${name} STATIC ${A_SRCS})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
  if(A_TESTS AND BUILD_TESTING)
    add_executable(${name}_test ${A_TESTS})
    target_link_libraries(${name}_test PRIVATE ${name} ${A_TEST_DEPS}
                          GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name}_test PRIVATE
      BW_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      BW_BINARY_DIR="${PROJECT_BINARY_DIR}")
    # PRE_TEST: the test list is read when ctest runs, not at build time,
    # so building never runs a test binary.
    gtest_discover_tests(${name}_test DISCOVERY_TIMEOUT 60
                         DISCOVERY_MODE PRE_TEST
                         PROPERTIES TIMEOUT 120)
  endif()
endfunction()
