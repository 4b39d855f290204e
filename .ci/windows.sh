#!/usr/bin/env bash
# Windows stage: cross-build the 32-bit DLL with MinGW-w64 (win32 thread model,
# in BUILD_DIR), check its export and import tables, and build the unit tests
# (POSIX thread model, in BUILD_DIR/test) and run them under wine; those that
# load the library as a host does load that DLL.
#
#   bash .ci/windows.sh [BUILD_DIR]     (default: build-win in the source tree)
#
# Among the tests: the DLL loaded and freed 50 times in one process without a
# last UnLoad, each call within 1 s (library_unload_tests), and 1,200 cycles
# of load, use and free with and without UnLoad that may leave no slot,
# handle, thread or memory behind (reload_cycles_tests).
#
# Installs what is missing with apt-get when run as root (as CI does); by hand
# as another user it says what to install. The wine prefix lives in the build
# folder unless WINEPREFIX is set.
set -euo pipefail

stage_start=$SECONDS
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(mkdir -p "${1:-$src/build-win}" && cd "${1:-$src/build-win}" && pwd)
test_build=$build/test
triple=i686-w64-mingw32
objdump=$triple-objdump
jobs=${JOBS:-$(nproc)}
exports_expected="GetErrorMsg GetErrorMsgStartNo Load Receive Send UnLoad"
# DLLs every Windows machine has. The GCC, C++ and (for the tests) winpthread
# runtimes must not appear: they are linked in statically.
imports_allowed='^(KERNEL32|msvcrt|ADVAPI32|api-ms-win-crt-[a-z0-9-]+)\.dll$'

say() { echo "== windows: $*"; }
fail() {
  echo "== windows: FAILED: $*" >&2
  exit 1
}
phase_start=$SECONDS
phase() {
  say "$1 took $((SECONDS - phase_start)) s"
  phase_start=$SECONDS
}

# ---- Tools ------------------------------------------------------------------
missing=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
if command -v dpkg-query >/dev/null; then
  for pkg in g++-mingw-w64-i686 wine wine32:i386 googletest cmake make locales; do
    have_pkg "$pkg" || missing+=("$pkg")
  done
else
  for tool in $triple-g++-posix $triple-g++-win32 wine cmake make; do
    command -v "$tool" >/dev/null || missing+=("$tool")
  done
fi
if ((${#missing[@]} > 0)); then
  if [[ $(id -u) != 0 ]]; then
    fail "missing: ${missing[*]} (as root: dpkg --add-architecture i386; apt-get update;" \
      "apt-get install -y ${missing[*]})"
  fi
  say "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt_opts=(-q -o DPkg::Lock::Timeout=600)
  apt-get "${apt_opts[@]}" update >/dev/null
  apt-get "${apt_opts[@]}" install -y "${missing[@]}" >/dev/null
fi
for tool in $triple-g++-posix $triple-g++-win32 $objdump $triple-nm wine wineboot wineserver cmake ctest; do
  command -v "$tool" >/dev/null || fail "$tool not found"
done
# wine takes its ANSI code page from the locale: zh_CN gives 936 (GBK), the one
# on the hosts we serve, so narrow file names and texts go the way they go
# there. Without the Linux locale wine could not name such files at all.
wine_locale=zh_CN.UTF-8
has_locale() { locale -a 2>/dev/null | grep -qix 'zh_CN.utf-\?8'; }
if ! has_locale && [[ $(id -u) == 0 ]] && [[ -f /etc/locale.gen ]]; then
  say "generating the locale $wine_locale"
  grep -q "^$wine_locale UTF-8" /etc/locale.gen || echo "$wine_locale UTF-8" >>/etc/locale.gen
  locale-gen >/dev/null
fi
if ! has_locale; then
  say "WARNING: no $wine_locale locale; the tests run under code page 1252, not 936"
  wine_locale=C.UTF-8
fi
phase "tools"

# ---- Build ------------------------------------------------------------------
# The DLL alone, as it ships; then the tests, the simulator and the tools.
# CMake keeps the compiler a folder was first configured with, whatever the
# toolchain file says now: a folder made with the other thread model starts over.
fresh_if_compiler_differs() {
  local dir=$1 model=$2
  if [[ -f $dir/CMakeCache.txt ]] &&
    ! grep -qE "^CMAKE_CXX_COMPILER_AR:[A-Z]*=.*-gcc-ar-$model\$" "$dir/CMakeCache.txt"; then
    say "$dir was configured with another compiler; configuring it afresh"
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  fi
}
fresh_if_compiler_differs "$build" win32
fresh_if_compiler_differs "$test_build" posix
cmake -S "$src" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=ON -DVELMORA_TESTS=OFF -DVELMORA_SIM=OFF \
  -DVELMORA_CONFIG_TOOL=OFF >"$build/configure.log" 2>&1 ||
  {
    cat "$build/configure.log"
    fail "configure the DLL"
  }
cmake --build "$build" -j"$jobs" || fail "build the DLL"
cmake -S "$src" -B "$test_build" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-i686-tests.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=ON -DVELMORA_SIM=ON \
  -DVELMORA_TEST_DLL="$build/velmora.dll" >"$build/test-configure.log" 2>&1 ||
  {
    cat "$build/test-configure.log"
    fail "configure the tests"
  }
cmake --build "$test_build" -j"$jobs" || fail "build the tests"
phase "configure and build"

# ---- Export and import tables -----------------------------------------------
dll="$build/velmora.dll"
[[ -f $dll ]] || fail "no $dll"
"$objdump" -f "$dll" | grep -q "file format pei-i386" || fail "velmora.dll is not a 32-bit PE"

# Names listed under "[Ordinal/Name Pointer] Table" of `objdump -p`.
exports_of() {
  "$objdump" -p "$1" | awk '/^\[Ordinal\/Name Pointer\] Table/ {t = 1; next}
                             t && /^[ \t]*\[ *[0-9]+\]/ {print $NF; next}
                             t {t = 0}'
}
imports_of() { "$objdump" -p "$1" | awk '/^[ \t]*DLL Name:/ {print $3}'; }

exports=$(exports_of "$dll" | sort | tr '\n' ' ' | sed 's/ $//')
say "velmora.dll exports: $exports"
[[ $exports == "$exports_expected" ]] ||
  fail "velmora.dll must export exactly: $exports_expected"

check_imports() {
  local file=$1 bad
  bad=$(imports_of "$file" | grep -Eiv "$imports_allowed" || true)
  [[ -z $bad ]] || fail "$(basename "$file") imports DLLs a Windows machine may lack: $bad"
}
say "velmora.dll imports: $(imports_of "$dll" | tr '\n' ' ')"
check_imports "$dll"
# winpthreads, linked in, would take a thread-local slot and handles per load
# that no FreeLibrary gives back.
if "$triple-nm" "$dll" | grep -qE ' _*pthread_[a-z_]+(@[0-9]+)?$'; then
  fail "velmora.dll carries winpthreads: build it with cmake/mingw-i686.cmake (win32 threads)"
fi
# In that thread model the C++ library's clocks read the runtime's 32-bit
# wall-clock seconds: a wait timed by them stretches when the clock is set back
# and fails in 2038. The plug-in's clocks are port/steady_clock.h and
# port/wall_clock.h.
if "$triple-nm" "$dll" | grep -qE ' _?gettimeofday$'; then
  fail "velmora.dll reads the 32-bit wall clock (gettimeofday): a std::chrono clock is in use"
fi
# The test programs too, so that under wine no test fails for a missing DLL.
mapfile -t exes < <(find "$test_build/tests" -name '*.exe' -not -path '*/CMakeFiles/*' 2>/dev/null | sort)
for exe in "${exes[@]}"; do check_imports "$exe"; done
say "imports of velmora.dll and ${#exes[@]} test programs are system DLLs only"
phase "table checks"

# ---- Tests under wine -------------------------------------------------------
export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
export WINEARCH=${WINEARCH:-win32}
export WINEDEBUG=-all
# No Mono or Gecko install prompts, and no display needed.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# Through env: this shell mapped the locales before locale-gen may have run.
in_locale() { env LC_ALL="$wine_locale" LANG="$wine_locale" "$@"; }
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  say "making the wine prefix $WINEPREFIX"
  in_locale wineboot -i </dev/null >"$build/wineboot.log" 2>&1 || {
    cat "$build/wineboot.log"
    fail "wineboot"
  }
  in_locale wineserver -w  # let that first session end before the persistent server starts
fi
# One persistent server for the whole run, and wine's own background programs
# started now with no link to ctest's pipes: started later by a test program,
# they would keep its output pipe open and ctest would wait until the timeout.
if in_locale wineserver -p </dev/null; then
  trap 'in_locale wineserver -k 2>/dev/null || true' EXIT
else
  say "a wine server already runs for $WINEPREFIX; using it"
fi
in_locale wine cmd /c exit 0 </dev/null >/dev/null 2>&1 || fail "wine does not start a program"
phase "wine start"

# The unit tests link the plug-in's objects statically; this loads the DLL
# itself, the way a host does: by file name, then each entry point by its name.
cat >"$build/dll_load_check.cc" <<'EOF_CC'
#include <windows.h>

#include <cstdio>

// Through void (*)(): the one function type GCC lets any other be cast from.
template <typename F>
F Entry(HMODULE dll, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(dll, name)));
}

int main() {
  HMODULE dll = LoadLibraryA("velmora.dll");
  if (dll == nullptr) {
    std::printf("LoadLibrary failed: %lu\n", GetLastError());
    return 1;
  }
  const char* const names[] = {"Load",        "Send",  "Receive", "GetErrorMsgStartNo",
                               "GetErrorMsg", "UnLoad"};
  for (const char* name : names) {
    if (GetProcAddress(dll, name) == nullptr) {
      std::printf("no entry point %s\n", name);
      return 1;
    }
  }
  using StartNo = int(__stdcall*)();
  using Text = const char*(__stdcall*)(int);
  const int first = Entry<StartNo>(dll, "GetErrorMsgStartNo")();
  const char* text = Entry<Text>(dll, "GetErrorMsg")(first);
  if (text == nullptr) {
    std::printf("GetErrorMsg(%d) gave null\n", first);
    return 1;
  }
  if (!FreeLibrary(dll)) {
    std::printf("FreeLibrary failed: %lu\n", GetLastError());
    return 1;
  }
  std::printf("loaded, six entry points found, first error number %d, unloaded; code page %u\n",
              first, GetACP());
  return 0;
}
EOF_CC
"$triple-g++-posix" -std=c++17 -O1 -Wall -Wextra -Werror -static "$build/dll_load_check.cc" \
  -o "$build/dll_load_check.exe" || fail "building the DLL load check"
load_out=$(cd "$build" && in_locale wine dll_load_check.exe </dev/null 2>&1 | tr -d '\r'; exit "${PIPESTATUS[0]}") ||
  fail "velmora.dll under wine: $load_out"
say "velmora.dll under wine: $load_out"
phase "DLL load check"

ctest_log="$build/ctest.log"
set +e
in_locale ctest --test-dir "$test_build" -j"$jobs" --output-on-failure --no-tests=error \
  </dev/null 2>&1 | tee "$ctest_log"
ctest_rc=${PIPESTATUS[0]}
set -e
phase "tests under wine"

# A FreeLibrary that hangs on the loader lock shows here as a timeout.
unload_result=$(grep -E 'library_unload_tests\.LibraryUnloadTest\.FreedWithoutUnLoad[A-Za-z]* \.+' "$ctest_log" |
  sed -E 's/.* \.+ *//' | tail -1 || true)
say "FreeLibrary without UnLoad, 50 rounds in one process: ${unload_result:-not run}"
reload_result=$(grep -E 'reload_cycles_tests\.[A-Za-z.]+ \.+' "$ctest_log" | sed -E 's/^.*Test +#[0-9]+: //; s/ \.+ */: /' || true)
while IFS= read -r line; do say "reload cycles: $line"; done <<<"${reload_result:-not run}"

# A crashed wine server leaves every program of the prefix running at that
# moment hanging until its timeout: say so, rather than blame those tests.
if grep -q "wineserver crashed" "$ctest_log"; then
  say "the wine server crashed during the tests: the timeouts above follow from that"
fi

summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$ctest_log" | tail -1)
total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
failed=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$summary")
# ctest counts a skipped test in the total (not a disabled one).
skipped=$(grep -cE '^[[:space:]]*[0-9]+ - .*\(Skipped\)$' "$ctest_log" || true)
say "stage took $((SECONDS - stage_start)) s on $jobs cores"
if [[ -z $summary ]]; then
  fail "ctest gave no result (exit $ctest_rc)"
fi
passed=$((total - failed - skipped))
echo "windows: $passed passed, $failed failed, $skipped skipped"
exit "$ctest_rc"
