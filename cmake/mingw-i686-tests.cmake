# Cross build of the tests, the simulator and the tools for 32-bit Windows:
# MinGW-w64 with POSIX threads, which the tests' std::thread needs on this GCC.
# The DLL they load as a host does is the production one, built with
# cmake/mingw-i686.cmake and named by VELMORA_TEST_DLL:
#   cmake -S . -B build-win/test -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686-tests.cmake \
#         -DVELMORA_TEST_DLL=$PWD/build-win/velmora.dll
set(VELMORA_MINGW_THREADS posix)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-i686.cmake)
