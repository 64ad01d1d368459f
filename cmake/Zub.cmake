# Helpers shared by every subsystem folder.
#
# A folder's main.cpp (if any) is its program's entry; every other .cpp of the folder goes into
# the folder's static library zub_<name>. The project root is the include root, so headers are
# included as "iolib/rwbuf.h".

# zub_library(<name> [SOURCES <file>...] [DEPS <target>...])
# Without SOURCES the library takes every .cpp of the folder; a folder that builds more than
# one library (the manager: its Qt-free back end and core beside the GUI) names them.
function(zub_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_SOURCES)
    list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE sources)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  endif()
  if(sources)
    add_library(zub_${name} STATIC ${sources})
    target_include_directories(zub_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_definitions(zub_${name} PUBLIC ZUB_VERSION="${PROJECT_VERSION}")
    target_link_libraries(zub_${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(zub_${name} INTERFACE)
    target_include_directories(zub_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_compile_definitions(zub_${name} INTERFACE ZUB_VERSION="${PROJECT_VERSION}")
    target_link_libraries(zub_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# zub_program(<program> [SOURCES <file>...] [DEPS <target>...] [DEFINES <def>...])
# Builds a program from the folder's main.cpp (or the given sources) once that file exists.
function(zub_program program)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;DEFINES" ${ARGN})
  if(NOT ARG_SOURCES)
    set(ARG_SOURCES main.cpp)
  endif()
  foreach(src IN LISTS ARG_SOURCES)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${src})
      return()
    endif()
  endforeach()
  add_executable(${program} ${ARG_SOURCES})
  target_link_libraries(${program} PRIVATE ${ARG_DEPS})
  target_compile_definitions(${program} PRIVATE ${ARG_DEFINES})
endfunction()

# How long one test case may run before ctest ends it: far above what the slowest case needs
# on a busy two-core machine, so that only a hang reaches it.
set(ZUB_TEST_TIMEOUT 300 CACHE STRING "Seconds one test case may run")

# zub_test(<name> DEPS <target>... [PROGRAMS <program>...] [TABLES <table>...])
# One GoogleTest program per test folder, from every .cpp in it. Tests find the built
# programs through ZUB_BIN_DIR and the source tree through ZUB_SOURCE_DIR; the programs
# named are built before the test.
#
# Every case runs as a test of its own, in a process of its own, except the rows of the
# TABLES, named as GoogleTest names them without the row ("Table/RequestStream.Whole"): their
# rows only feed bytes to a parser or a rule, each costs far less than a sanitized program's
# start, so one process runs every row of the table as one test. Its output names each row
# that fails.
function(zub_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;PROGRAMS;TABLES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(test_${name} PRIVATE
    ZUB_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    ZUB_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(test_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  foreach(p IN LISTS ARG_PROGRAMS)
    if(TARGET ${p})
      add_dependencies(test_${name} ${p})
    endif()
  endforeach()
  # A case is named by its suite, its test and, for a table, the name its generator gives the
  # row; the printed parameter (bytes of a struct, a path of the checkout) stays out of the
  # name, so names are the same on every build and in every checkout.
  set(one_by_one "")
  if(ARG_TABLES)
    list(TRANSFORM ARG_TABLES APPEND "/*" OUTPUT_VARIABLE rows)
    list(JOIN rows ":" rows)
    set(one_by_one TEST_FILTER "-${rows}")
  endif()
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES ${one_by_one}
                       PROPERTIES TIMEOUT ${ZUB_TEST_TIMEOUT})
  foreach(table IN LISTS ARG_TABLES)
    add_test(NAME ${table} COMMAND test_${name} --gtest_filter=${table}/*)
    # A table that no longer exists (renamed, mistyped) would run nothing and pass.
    set_tests_properties(${table} PROPERTIES TIMEOUT ${ZUB_TEST_TIMEOUT}
                         FAIL_REGULAR_EXPRESSION "\\[  PASSED  \\] 0 tests")
  endforeach()
endfunction()
