# GoogleTest, built with the same compiler as the code under test, and one way to add a
# test program: onefile_add_gtest(NAME SOURCES ... [LIBRARIES ...]). On the cross build
# CTest runs every test program under Wine, one process per test.
set(ONEFILE_GOOGLETEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest sources to build when no package is found")

find_package(GTest CONFIG QUIET)
if(NOT GTest_FOUND)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  if(WIN32)
    set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  endif()
  add_subdirectory("${ONEFILE_GOOGLETEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
endif()
include(GoogleTest)

# PROPERTIES are test properties for every test of the program, such as fixtures.
function(onefile_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest_main)
  if(WIN32)
    target_link_libraries(${name} PRIVATE onefile-static-runtime)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300 ${ARG_PROPERTIES})
endfunction()
