# GoogleTest for a cross build. The target has no GoogleTest package, so it is
# built here from the sources the build machine's googletest package installs,
# and find_package(GTest) in tests/ is answered with these targets.
set(VELMORA_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for a cross build")
if(NOT EXISTS ${VELMORA_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${VELMORA_GTEST_SOURCE_DIR}; "
                      "install the googletest package or set VELMORA_GTEST_SOURCE_DIR")
endif()

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
# On Windows GoogleTest has its own Win32 threading; winpthread would give it a
# second one.
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(${VELMORA_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

foreach(lib gtest gtest_main gmock gmock_main)
  # Our warning flags are for our code; GoogleTest keeps its own.
  set_property(TARGET ${lib} PROPERTY COMPILE_OPTIONS "")
  # Its headers count as system headers, as the installed ones do in a native
  # build, so -Werror judges the same code in both builds.
  get_target_property(includes ${lib} INTERFACE_INCLUDE_DIRECTORIES)
  set_property(TARGET ${lib} APPEND PROPERTY INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${includes})
  if(NOT TARGET GTest::${lib})  # GoogleTest 1.12 and later make these aliases itself
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()

# Test programs start from our own main() (see there why), not GoogleTest's.
set_property(TARGET gtest_main PROPERTY SOURCES ${CMAKE_CURRENT_LIST_DIR}/cross_gtest_main.cc)

set(dir ${PROJECT_BINARY_DIR}/cross_gtest)
file(WRITE ${dir}/GTestConfig.cmake
     "# Written by cmake/cross_gtest.cmake: the GTest:: targets are built in this tree.\n"
     "set(GTest_FOUND TRUE)\n")
set(GTest_DIR ${dir} CACHE PATH "" FORCE)
unset(dir)
unset(includes)
