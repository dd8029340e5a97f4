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

#   ostrel_module(<name> SOURCES a.cpp [DEPS target...] OUTPUT_DIRECTORY dir)
#     defines ostrel_module_<name>, the loadable module ostrel-<name>.so in
#     dir, for code that the program loads with dlopen only when it is needed.
#     The module exports only what its sources mark visible: the static
#     libraries it links stay private to it, and they are built as
#     position-independent code for it.
function(ostrel_module name)
  cmake_parse_arguments(ARG "" "OUTPUT_DIRECTORY" "SOURCES;DEPS" ${ARGN})
  set(target ostrel_module_${name})
  add_library(${target} MODULE ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
  # Every symbol resolves inside the module, except in sanitizer builds: clang
  # links the sanitizer runtime into the program, not into shared objects.
  if(NOT (OSTREL_SANITIZE OR OSTREL_TSAN))
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ostrel-${name}
                        LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY}
                        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  # The libraries it links may be defined after this point: mark them once
  # every folder has been read.
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL _ostrel_pic_closure [[${target}]])")
endfunction()

# Builds every ostrel_ static library that `target` links, directly or not,
# as position-independent code.
function(_ostrel_pic_closure target)
  get_target_property(pending ${target} LINK_LIBRARIES)
  set(seen)
  while(pending)
    list(POP_FRONT pending lib)
    if(NOT TARGET ${lib} OR lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    get_target_property(type ${lib} TYPE)
    if(type STREQUAL "STATIC_LIBRARY" AND lib MATCHES "^ostrel_")
      set_target_properties(${lib} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    endif()
    get_target_property(more ${lib} INTERFACE_LINK_LIBRARIES)
    if(more)
      list(APPEND pending ${more})
    endif()
  endwhile()
endfunction()
