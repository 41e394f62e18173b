# SPDX-License-Identifier: Apache-2.0
# Build options for robustness checks.
#
#   BOOTWRIGHT_SANITIZE  everything (tests and the command included) built with
#                        AddressSanitizer and UndefinedBehaviorSanitizer; the
#                        first report ends the program.
#   BOOTWRIGHT_FUZZ      also the libFuzzer targets under fuzz/, the code under
#                        test instrumented for coverage. Needs clang 16 or later
#                        (Debian 12: clang-16 and libclang-rt-16-dev).
option(BOOTWRIGHT_SANITIZE "Build with ASan and UBSan" OFF)
option(BOOTWRIGHT_FUZZ "Build the libFuzzer targets under fuzz/ (clang only)" OFF)

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # GCC 12's <expected> is only declared when __cpp_concepts >= 202002L, a
  # value clang 16 does not claim yet although it compiles the header.
  add_compile_options(-U__cpp_concepts -D__cpp_concepts=202002L
                      -Wno-builtin-macro-redefined)
endif()

if(BOOTWRIGHT_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "BOOTWRIGHT_FUZZ needs clang: "
                      "-DCMAKE_CXX_COMPILER=clang++-16")
endif()

if(BOOTWRIGHT_SANITIZE OR BOOTWRIGHT_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(BOOTWRIGHT_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
