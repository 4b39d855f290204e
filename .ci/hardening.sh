#!/usr/bin/env bash
# CI hardening stages: the unit tests under AddressSanitizer with
# UndefinedBehaviorSanitizer (g++) and under ThreadSanitizer (clang, with the
# thread-safety analysis and warnings as errors, so it is also the lock
# analysis build), the stress test among them; the fuzz targets for a bounded
# time; clang-tidy and cppcheck. Installs what the machine lacks, prints the
# time of each stage and fails on any finding.
# Usage: bash .ci/hardening.sh   (FUZZ_SECONDS per target, default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive
jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${FUZZ_SECONDS:-60}

stage_start=0
stage() { stage_start=$(date +%s); echo; echo "=== hardening: $1"; }
stage_end() { echo "=== hardening: $1 took $(( $(date +%s) - stage_start )) s"; }

stage "packages"
need=()
command -v clang++ >/dev/null || need+=(clang)
dpkg -s libclang-rt-14-dev >/dev/null 2>&1 || need+=(libclang-rt-14-dev)
command -v run-clang-tidy >/dev/null || need+=(clang-tidy)
command -v cppcheck >/dev/null || need+=(cppcheck)
command -v ninja >/dev/null || need+=(ninja-build)
dpkg -s libgtest-dev >/dev/null 2>&1 || need+=(libgtest-dev libgmock-dev)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -q
  apt-get install -y -q "${need[@]}"
fi
# clang-14's own runtime: a missing libFuzzer shows here, not at the last link.
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' \
  >/tmp/velmora-fuzz-probe.cc
clang++ -fsanitize=fuzzer /tmp/velmora-fuzz-probe.cc -o /tmp/velmora-fuzz-probe
rm -f /tmp/velmora-fuzz-probe /tmp/velmora-fuzz-probe.cc
stage_end "packages"

# configure_and_build <folder> <compiler> <cmake options...>
configure_and_build() {
  local folder=$1 compiler=$2
  shift 2
  CXX=$compiler cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELMORA_WERROR=ON -DVELMORA_SIM=OFF -DVELMORA_BENCH=OFF "$@" >/dev/null
  cmake --build "$folder" -j "$jobs"
}

# Every test, and the stress test for sure: a suite without it would pass
# without having run it.
run_tests() {
  local folder=$1
  shift
  if [ "$(ctest --test-dir "$folder" -N -L stress | sed -n 's/^Total Tests: //p')" = "0" ]; then
    echo "no test carries the label stress in $folder"
    exit 1
  fi
  ctest --test-dir "$folder" --output-on-failure -j "$jobs" --timeout 300 "$@"
}

# The simulator's scenarios too: they load the library by path and unload it,
# so a leak at unload is a finding. The crash rounds kill their children on
# purpose and run in the plain build only.
stage "unit and simulator tests under ASan and UBSan (g++)"
configure_and_build build-hardening-asan g++ -DVELMORA_SANITIZE=address -DVELMORA_SIM=ON
ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_tests build-hardening-asan -LE crash
stage_end "unit and simulator tests under ASan and UBSan (g++)"

stage "unit tests under TSan (clang, -Wthread-safety -Werror)"
configure_and_build build-hardening-tsan clang++ -DVELMORA_SANITIZE=thread
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_tests build-hardening-tsan
stage_end "unit tests under TSan (clang, -Wthread-safety -Werror)"

stage "fuzz targets (${fuzz_seconds} s each)"
configure_and_build build-hardening-fuzz clang++ -DVELMORA_SANITIZE=address -DVELMORA_FUZZ=ON \
  -DVELMORA_TESTS=OFF
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  bash fuzz/run.sh build-hardening-fuzz "$fuzz_seconds"
stage_end "fuzz targets (${fuzz_seconds} s each)"

stage "clang-tidy and cppcheck"
bash tools/lint.sh build-hardening-lint
stage_end "clang-tidy and cppcheck"
