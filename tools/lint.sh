#!/usr/bin/env bash
# Static checks of the plug-in's sources (plugin/ log/ subscribe/ dispatch/
# report/ util/ port/): clang-tidy with the checks of .clang-tidy, then
# cppcheck. Both read the compile commands of a clang configure in the given
# folder (nothing is built). Fails on any finding.
# Usage: bash tools/lint.sh [build-folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-lint}
jobs=$(nproc 2>/dev/null || echo 2)
cd "$root"
echo "lint: include layers"
python3 tools/check_includes.py  # against the layer table of docs/architecture.md

CXX=clang++ cmake -S . -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DVELMORA_TESTS=OFF \
  -DVELMORA_SIM=OFF -DVELMORA_BENCH=OFF -DVELMORA_FUZZ=OFF >/dev/null
db="$build/compile_commands.json"
folders='plugin|log|subscribe|dispatch|report|util|port'

echo "lint: clang-tidy"
# The platform layer's sources for the other system are not in the compile
# commands of this one; the Windows build compiles them with warnings as errors.
tidy_log=$(mktemp)
trap 'rm -f "$tidy_log"' EXIT
if ! run-clang-tidy -quiet -p "$build" -j "$jobs" "^$root/($folders)/" >"$tidy_log" 2>&1 ||
  grep -qE '(warning|error): ' "$tidy_log"; then
  grep -E '(warning|error): ' "$tidy_log" | sort -u || cat "$tidy_log"
  echo "lint: clang-tidy found the above"
  exit 1
fi

echo "lint: cppcheck"
# warning, performance and portability; not style, whose advice (std
# algorithms, const parameters) is taste rather than faults. System headers
# are not given to cppcheck (missingIncludeSystem): it checks our code, not
# the standard library's. Only the plug-in's folders, not the simulated host.
cppcheck --project="$db" --enable=warning,performance,portability --std=c++17 \
  --inline-suppr --suppress=missingIncludeSystem --error-exitcode=1 -q -j "$jobs" \
  -ihostsim -ifuzz -itests -isim -ibench
echo "lint: clean"
