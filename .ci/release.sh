#!/usr/bin/env bash
# Release stage: the library built as a sub-project of another project (the
# library target only), the same library built again in a folder of its own
# and compared byte for byte, the Linux TGZ and, given the Windows build
# folder, a second DLL compared with the first and the Windows ZIP. Checks
# each package's listing and that the stripped DLL still exports exactly the
# six names; and the default preset, configured, built (library and
# simulator) and tested (the version tests). Each step prints its time.
#
#   bash .ci/release.sh [WINDOWS_BUILD_DIR]   (default: build-win, when it has velmora.dll)
set -euo pipefail
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$src"
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
win_build=${1:-$src/build-win}
work=${VELMORA_RELEASE_WORK:-$src/build-release}
version=$(sed -n 's/^project(velmora VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
exports_expected="GetErrorMsg GetErrorMsgStartNo Load Receive Send UnLoad"
triple=i686-w64-mingw32

say() { echo "== release: $*"; }
fail() {
  echo "== release: FAILED: $*" >&2
  exit 1
}
step_start=$SECONDS
step() { step_start=$SECONDS; say "$1"; }
step_end() { say "$1 took $((SECONDS - step_start)) s"; }
[[ -n $version ]] || fail "no version in CMakeLists.txt"
command -v python3 >/dev/null || fail "python3 not found"
rm -rf "$work"
mkdir -p "$work"

# ---- Sub-project ------------------------------------------------------------
step "the plug-in as a sub-project, library target only"
cmake -S tests/subproject -B "$work/outer" -DVELMORA_SOURCE_DIR="$src" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/outer-configure.log" 2>&1 ||
  {
    cat "$work/outer-configure.log"
    fail "configuring a project that takes the plug-in in"
  }
grep 'velmora as a sub-project' "$work/outer-configure.log"
cmake --build "$work/outer" -j "$jobs" --target velmora >"$work/outer-build.log" 2>&1 ||
  {
    tail -40 "$work/outer-build.log"
    fail "building the library in the outer project"
  }
built=$(find "$work/outer" -name '*.o' | sed 's|.*/CMakeFiles/||; s|\.dir/.*||' | sort -u | tr '\n' ' ')
say "objects built for: $built"
[[ -f $work/outer/velmora/libvelmora.so ]] || fail "no libvelmora.so in the outer project"
for target in $built; do
  [[ $target =~ ^velmora_(port|util|host|log|records|state|work|frame)$ ]] ||
    fail "$target built for the library target alone"
done
step_end "sub-project"

# ---- Reproducible Linux library and its package -----------------------------
step "the library again in a folder of its own, compared byte for byte"
# Library only: cpack builds the whole folder first.
cmake -S . -B "$work/linux" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=ON \
  -DVELMORA_TESTS=OFF -DVELMORA_SIM=OFF >"$work/linux-configure.log" 2>&1 || {
  cat "$work/linux-configure.log"
  fail "configure"
}
cmake --build "$work/linux" -j "$jobs" --target velmora >"$work/linux-build.log" 2>&1 ||
  {
    tail -40 "$work/linux-build.log"
    fail "build"
  }
a=$(sha256sum <"$work/outer/velmora/libvelmora.so" | cut -d' ' -f1)
b=$(sha256sum <"$work/linux/libvelmora.so" | cut -d' ' -f1)
say "libvelmora.so sha256: $a (sub-project), $b (own folder)"
[[ $a == "$b" ]] || fail "libvelmora.so differs between two builds of the same sources"
step_end "reproducible libvelmora.so"

# list_of <archive>: its member names below the top folder, one a line.
list_of() {
  python3 - "$1" <<'EOF_PY'
import sys, tarfile, zipfile
path = sys.argv[1]
if path.endswith(".zip"):
    names = zipfile.ZipFile(path).namelist()
else:
    names = [m.name + ("/" if m.isdir() else "") for m in tarfile.open(path)]
for name in sorted(names):
    parts = name.split("/", 1)
    if len(parts) == 2 and parts[1] and not parts[1].endswith("/"):
        print(parts[1])
EOF_PY
}
# check_listing <archive> <library path> <debug path>
check_listing() {
  local archive=$1 listing missing=()
  listing=$(list_of "$archive")
  for want in "$2" "$3" share/velmora/velmora.ini share/doc/velmora/README.md \
    share/doc/velmora/CHANGELOG.md share/doc/velmora/LICENSE share/doc/velmora/operations.md \
    share/doc/velmora/architecture.md; do
    grep -qxF "$want" <<<"$listing" || missing+=("$want")
  done
  ((${#missing[@]} == 0)) || fail "$(basename "$archive") lacks: ${missing[*]}"
  if grep -vE '^(bin|lib|share/velmora|share/doc/velmora)/' <<<"$listing"; then
    fail "$(basename "$archive") has files outside bin, lib and share (above)"
  fi
  say "$(basename "$archive"): $(wc -l <<<"$listing") files, among them $2 and $3"
}

step "the Linux package (TGZ)"
(cd "$work/linux" && cpack -G TGZ >"$work/linux-cpack.log" 2>&1) || {
  cat "$work/linux-cpack.log"
  fail "cpack"
}
tgz=$(ls "$work/linux"/velmora-"$version"-*.tar.gz)
check_listing "$tgz" lib/libvelmora.so lib/libvelmora.so.debug
step_end "Linux package"

# ---- Presets ----------------------------------------------------------------
# The preset's folder is the one the unit test stage builds later, with the
# same settings, so only the library and the programs that carry the version are built here.
step "the default preset: configure, build the library and the programs, the version tests"
cmake --preset default >"$work/preset-configure.log" 2>&1 || {
  cat "$work/preset-configure.log"
  fail "cmake --preset default"
}
cmake --build --preset default -j "$jobs" --target velmora velmora-sim velmora-config >"$work/preset-build.log" 2>&1 ||
  {
    tail -40 "$work/preset-build.log"
    fail "cmake --build --preset default"
  }
ctest --preset default -L release || fail "ctest --preset default -L release"
step_end "default preset"

# ---- Windows ----------------------------------------------------------------
if [[ ! -f $win_build/velmora.dll ]]; then
  say "no $win_build/velmora.dll: the Windows steps are left out"
  exit 0
fi
step "the DLL again in a folder of its own, compared byte for byte"
cmake -S . -B "$work/win" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=ON -DVELMORA_TESTS=OFF -DVELMORA_SIM=OFF \
  >"$work/win-configure.log" 2>&1 || {
  cat "$work/win-configure.log"
  fail "configure"
}
cmake --build "$work/win" -j "$jobs" --target velmora >"$work/win-build.log" 2>&1 ||
  {
    tail -40 "$work/win-build.log"
    fail "build"
  }
a=$(sha256sum <"$win_build/velmora.dll" | cut -d' ' -f1)
b=$(sha256sum <"$work/win/velmora.dll" | cut -d' ' -f1)
say "velmora.dll sha256: $a ($(basename "$win_build")), $b (own folder)"
[[ $a == "$b" ]] || fail "velmora.dll differs between two builds of the same sources"
step_end "reproducible velmora.dll"

step "the Windows package (ZIP)"
(cd "$win_build" && cpack -G ZIP >"$work/win-cpack.log" 2>&1) || {
  cat "$work/win-cpack.log"
  fail "cpack"
}
zip=$win_build/velmora-$version-win32.zip
[[ -f $zip ]] || fail "no $zip"
check_listing "$zip" bin/velmora.dll bin/velmora.dll.debug
unpacked=$work/win-zip
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$unpacked"
dll=$(find "$unpacked" -path '*/bin/velmora.dll')
exports=$("$triple-objdump" -p "$dll" | awk '/^\[Ordinal\/Name Pointer\] Table/ {t = 1; next}
                                             t && /^[ \t]*\[ *[0-9]+\]/ {print $NF; next}
                                             t {t = 0}' | sort | tr '\n' ' ' | sed 's/ $//')
say "the packaged velmora.dll exports: $exports"
[[ $exports == "$exports_expected" ]] || fail "the packaged DLL must export exactly: $exports_expected"
sections=$("$triple-objdump" -h "$dll")
if grep -q '\.debug_' <<<"$sections"; then fail "the packaged DLL still has debug sections"; fi
grep -q '\.gnu_debuglink' <<<"$sections" || fail "the packaged DLL names no debug file"
"$triple-objdump" -h "${dll}.debug" | grep -q '\.debug_info' || fail "velmora.dll.debug has no debug information"
python3 "$src/tests/release/check_version.py" --expected "$version" --dll "$dll" >/dev/null ||
  fail "the packaged DLL's version resource"
say "velmora.dll $(stat -c %s "$dll") bytes stripped (built: $(stat -c %s "$win_build/velmora.dll")), debug file $(stat -c %s "${dll}.debug") bytes"
step_end "Windows package"
