# Cross build for the production target: 32-bit Windows, MinGW-w64 with the
# win32 thread model. The DLL then carries no thread library of the runtime
# (winpthreads), whose thread-local slot, events and thread records a
# FreeLibrary would never give back: its threads, locks and waits are the
# Win32 API's, behind port/. That model has no std::thread, std::mutex or
# std::condition_variable, so this builds the library alone; the tests are
# built with cmake/mingw-i686-tests.cmake.
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
#         -DVELMORA_TESTS=OFF -DVELMORA_SIM=OFF -DVELMORA_CONFIG_TOOL=OFF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

if(NOT VELMORA_MINGW_THREADS)
  set(VELMORA_MINGW_THREADS win32)
endif()
set(VELMORA_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${VELMORA_MINGW_TRIPLE}-gcc-${VELMORA_MINGW_THREADS})
set(CMAKE_CXX_COMPILER ${VELMORA_MINGW_TRIPLE}-g++-${VELMORA_MINGW_THREADS})
set(CMAKE_RC_COMPILER ${VELMORA_MINGW_TRIPLE}-windres)
set(CMAKE_OBJCOPY ${VELMORA_MINGW_TRIPLE}-objcopy CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${VELMORA_MINGW_TRIPLE})
# Tools (iconv for cmake/gbk.cmake) come from the build machine; libraries,
# headers and packages only from the target's root.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The GCC and C++ runtimes (and for the tests winpthreads) go into every
# binary, so neither the DLL on a Windows machine nor a test under wine looks
# for their DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under wine: CTest and gtest_discover_tests start them
# through it. Listing the tests at ctest time keeps the build itself free of
# wine.
find_program(VELMORA_WINE NAMES wine wine-stable)
if(VELMORA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELMORA_WINE})
endif()
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
