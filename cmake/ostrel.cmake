# Helpers that every component folder uses.
#
#   ostrel_library(<name> SOURCES a.cpp b.cpp [DEPS target...])
#     defines the static library ostrel_<name>; includes are rooted at the
#     source tree ("platform/json/json.hpp").
#   ostrel_test(<name> SOURCES a_test.cpp [DEPS target...] [LABELS l...])
#     defines a GoogleTest executable <name>, registered with ctest under the
#     label "unit" unless other labels are given.

function(ostrel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(ostrel_${name} STATIC ${ARG_SOURCES})
  target_include_directories(ostrel_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(ostrel_${name} PUBLIC ${ARG_DEPS})
endfunction()

function(ostrel_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${ARG_LABELS}"
               # One variable per property: gtest_discover_tests splits list values.
               ENVIRONMENT "OSTREL_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
               ENVIRONMENT_MODIFICATION "OSTREL_BINARY_DIR=set:${PROJECT_BINARY_DIR}")
endfunction()
