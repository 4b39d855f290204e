# velmora_build_options: the compile and link options of every target this
# project builds (warnings, sanitizers, reproducible output), given per target
# so that a project that takes this one in with add_subdirectory keeps its own
# flags and its targets get none of ours. The plug-in's static libraries pass
# it on (PUBLIC) to what links them; the shared library takes it PRIVATE.
add_library(velmora_build_options INTERFACE)

set(cxx "$<COMPILE_LANGUAGE:CXX>")
target_compile_options(velmora_build_options INTERFACE "$<${cxx}:-Wall;-Wextra;-Wpedantic>")
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(velmora_build_options INTERFACE "$<${cxx}:-Wthread-safety>")
endif()
if(VELMORA_WERROR)
  target_compile_options(velmora_build_options INTERFACE "$<${cxx}:-Werror>")
endif()
if(VELMORA_SANITIZE STREQUAL "address")
  target_compile_options(velmora_build_options INTERFACE
    "$<${cxx}:-fsanitize=address,undefined;-fno-sanitize-recover=all;-fno-omit-frame-pointer>")
  target_link_options(velmora_build_options INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(VELMORA_SANITIZE STREQUAL "thread")
  target_compile_options(velmora_build_options INTERFACE "$<${cxx}:-fsanitize=thread;-fno-omit-frame-pointer>")
  target_link_options(velmora_build_options INTERFACE -fsanitize=thread)
endif()

# Reproducible output: the same sources built in another folder give the same
# bytes. No absolute source or build path reaches the debug information or a
# __FILE__ (the build folder's mapping is given last: GCC tries it first, and
# it wins when the build folder lies inside the sources).
target_compile_options(velmora_build_options INTERFACE
  "$<${cxx}:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=velmora;-ffile-prefix-map=${PROJECT_BINARY_DIR}=velmora-build>")
if(WIN32)
  # The PE header's time stamp: SOURCE_DATE_EPOCH when the build sets it (the
  # linker reads it), else none at all.
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    target_link_options(velmora_build_options INTERFACE -Wl,--insert-timestamp)
  else()
    target_link_options(velmora_build_options INTERFACE -Wl,--no-insert-timestamp)
  endif()
endif()
# Archives without owners, modes or times of their members.
if(NOT APPLE)
  set(CMAKE_CXX_ARCHIVE_CREATE "<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_CXX_ARCHIVE_APPEND "<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_CXX_ARCHIVE_FINISH "<CMAKE_RANLIB> -D <TARGET>")
endif()
unset(cxx)
