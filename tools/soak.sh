#!/usr/bin/env bash
# A soak: the simulator's scenario families over many seeds, a few runs at a
# time. A run fails when velmora-sim does not pass, or when a fault class its
# options ask for did not happen (a loss rate above 0 and no lost push, and so
# on). Each failed run's command line goes to the failed-runs file; faults
# follow from the seed, so that line plays the run again.
#
# Usage: bash tools/soak.sh --seeds N [--jobs J] [--minutes M] [--wine]
#          [--first-seed S] [--families a,b] [--family 'name|args'] [--extra 'args']
#          [--sim PATH] [--out DIR]
#   --seeds N        seeds S .. S+N-1 for every family (S: --first-seed, 1)
#   --jobs J         runs at once (2)
#   --minutes M      start no run after M minutes; only finished runs count
#   --wine           the Windows simulator under wine (built as .ci/windows.sh
#                    builds, in build-soak-win)
#   --families a,b   only these families (default: all of kFamilies below)
#   --family 'n|a'   one more family: its name and velmora-sim arguments
#   --extra 'args'   more velmora-sim arguments for every run
#   --sim PATH       this velmora-sim (and the plug-in beside it); no build
#   --out DIR        where logs, work folders and failed-runs.txt go
#                    (build-soak/out or build-soak-win/out)
# Ends with "soak: R runs, F failed"; exit status 0 only when F is 0.
# VELMORA_JOBS sets the compile jobs (all cores); VELMORA_SOAK_RUN_TIMEOUT
# the seconds one run may take (900) before it counts as failed.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
source "$src/tools/progress_lines.sh"

# name|velmora-sim arguments (the seed is added). A family is one line more.
# A refusal befalls only the first query for a lost report of an account that
# does not subscribe again (about six accounts in ten), so the query error
# rates are set for a dozen refusals a run or more: a class asked for and
# missing fails the run.
kFamilies=(
  # What tools/sim.sh plays (every kind of fault, logging on, a strict host),
  # with five times its query errors: about 14 refusals a run.
  "default|--accounts 32 --contexts 2 --reports 300 --rate 4000 --threads 4 --loss 0.05 --reorder 0.05 --dup 0.03 --query-errors 0.05 --delay 0.05 --log --strict-host"
  # Heavy faults over eight threads and three contexts.
  "high_faults|--contexts 3 --reports 400 --threads 8 --loss 0.2 --reorder 0.2 --dup 0.1 --query-errors 0.015 --delay 0.15"
  # A strict host whose calls fail now and then.
  "strict_host|--accounts 16 --reports 250 --threads 4 --strict-host --host-faults 0.01 --loss 0.05 --reorder 0.05 --dup 0.02 --query-errors 0.1"
  # The host killed twenty times under load.
  "crash_rounds|--crash-rounds 20 --loss 0.02 --reorder 0.02 --dup 0.02"
  # The market open: 500 clients resume 20 reports behind at once.
  "open|--accounts 500 --contexts 4 --reports 40 --rate 10000 --threads 8 --open-backlog 20 --loss 0.02"
  # Upstream out for three seconds under load, clients coming and going.
  "outage|--accounts 64 --contexts 2 --reports 150 --rate 2000 --threads 4 --outage 2:3 --loss 0.02 --delay 0.02"
)

usage() {
  sed -n '8,22p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
}
die() {
  echo "soak: $*" >&2
  exit 2
}

seeds="" jobs=2 minutes="" wine=0 first_seed=1 only="" extra="" sim="" out="" plugin_dll="" plugin_arg=""
extra_families=()
while (($# > 0)); do
  case $1 in
    --seeds | --jobs | --minutes | --first-seed | --families | --family | --extra | --sim | --out)
      (($# >= 2)) || die "option $1 needs a value"
      ;;&
    --seeds) seeds=$2 ;;
    --jobs) jobs=$2 ;;
    --minutes) minutes=$2 ;;
    --first-seed) first_seed=$2 ;;
    --families) only=$2 ;;
    --family) extra_families+=("$2") ;;
    --extra) extra=$2 ;;
    --sim) sim=$2 ;;
    --out) out=$2 ;;
    --wine) wine=1 ;;
    -h | --help) usage ;;
    *) die "unknown option '$1' (try --help)" ;;
  esac
  case $1 in --wine | -h | --help) shift ;; *) shift 2 ;; esac
done
whole() { [[ $1 =~ ^[0-9]+$ ]] && (($1 >= $2)); }
whole "$seeds" 1 || die "--seeds needs a whole number from 1"
whole "$jobs" 1 || die "bad value '$jobs' for --jobs"
whole "$first_seed" 0 || die "bad value '$first_seed' for --first-seed"
[[ -z $minutes ]] || whole "$minutes" 1 || die "bad value '$minutes' for --minutes"

families=()
for f in "${kFamilies[@]}" "${extra_families[@]}"; do
  name=${f%%|*}
  [[ $f == *"|"* && -n $name ]] || die "a family is 'name|arguments': '$f'"
  if [[ -n $only && ",$only," != *",$name,"* ]]; then continue; fi
  families+=("$f")
done
if [[ -n $only ]]; then
  for name in ${only//,/ }; do
    printf '%s\n' "${families[@]}" | grep -q "^$name|" || die "no family '$name'"
  done
fi
((${#families[@]} > 0)) || die "no family to run"

# ---- The simulator ------------------------------------------------------------
build_jobs=${VELMORA_JOBS:-$(nproc 2>/dev/null || echo 2)}
runner=()
if ((wine)); then
  build=$src/build-soak-win
  export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
  export WINEARCH=${WINEARCH:-win32}
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  # As in .ci/windows.sh: code page 936 when the locale is there.
  locale -a 2>/dev/null | grep -qix 'zh_CN.utf-\?8' && wine_locale=zh_CN.UTF-8 || wine_locale=C.UTF-8
  runner=(env LC_ALL="$wine_locale" LANG="$wine_locale" wine)
fi
if [[ -z $sim ]]; then
  build=${build:-$src/build-soak}
  mkdir -p "$build"
  sim_build=$build
  if ((wine)); then
    # As .ci/windows.sh builds: the production DLL with the win32 thread model,
    # the simulator (whose host needs std::thread) with the posix one, and
    # every run loads the production DLL.
    echo "soak: configuring the DLL in $build; log in $build/configure.log"
    run_step configure "$build/configure.log" cmake -S "$src" -B "$build" \
      -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVELMORA_TESTS=OFF -DVELMORA_SIM=OFF -DVELMORA_CONFIG_TOOL=OFF
    echo "soak: building the DLL with $build_jobs jobs; log in $build/build.log"
    run_step build "$build/build.log" cmake --build "$build" -j "$build_jobs" --target velmora
    sim_build=$build/sim
    mkdir -p "$sim_build"
  fi
  configure=(cmake -S "$src" -B "$sim_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TESTS=OFF
    -DVELMORA_SIM=ON)
  ((wine)) && configure+=(-DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-i686-tests.cmake")
  echo "soak: configuring $sim_build; log in $sim_build/configure.log"
  run_step configure "$sim_build/configure.log" "${configure[@]}"
  echo "soak: building velmora-sim with $build_jobs jobs; log in $sim_build/build.log"
  run_step build "$sim_build/build.log" cmake --build "$sim_build" -j "$build_jobs" --target velmora velmora-sim
  sim=$sim_build/velmora-sim
  ((wine)) && sim+=.exe
  ((wine)) && plugin_dll=$build/velmora.dll
else
  build=${build:-$src/build-soak}
fi
[[ -x $sim || -f $sim ]] || die "no simulator at $sim"
sim=$(cd "$(dirname "$sim")" && pwd)/$(basename "$sim")
if ((wine)); then
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    echo "soak: making the wine prefix $WINEPREFIX"
    "${runner[@]:0:3}" wineboot -i </dev/null >"$build/wineboot.log" 2>&1 || die "wineboot failed"
    "${runner[@]:0:3}" wineserver -w
  fi
  # One server for the whole soak, started with no link to our pipes.
  if "${runner[@]:0:3}" wineserver -p </dev/null >/dev/null 2>&1; then
    trap '"${runner[@]:0:3}" wineserver -k 2>/dev/null || true' EXIT
  fi
  if [[ -n $plugin_dll ]]; then
    plugin_arg=$("${runner[@]:0:3}" winepath -w "$plugin_dll" 2>/dev/null | tr -d '\r')
    [[ -n $plugin_arg ]] || die "no Windows path for $plugin_dll"
  fi
fi

out=${out:-$build/out}
mkdir -p "$out/runs"
out=$(cd "$out" && pwd)
failed_file=$out/failed-runs.txt
: >"$failed_file"
rm -rf "$out/runs" "$out/work"
mkdir -p "$out/runs" "$out/work"

# ---- One run ------------------------------------------------------------------
# The JSON count `name` of a summary ("host_faults": the sum of its kinds).
json_count() {
  local text
  text=$(grep -o "\"$1\": \({[^}]*}\|[0-9]*\)" "$2" | head -n 1 | sed 's/^[^:]*://' || true)
  [[ -n $text ]] || {
    echo -1
    return
  }
  local sum=0 n
  for n in $(grep -o '[0-9]\+' <<<"$text"); do sum=$((sum + n)); done
  echo "$sum"
}

# Crash rounds print no JSON: the count `name` as the last child, which ran to
# its end, shows it (-1 when not shown).
crash_count() {
  local label field
  case $1 in
    pushes_lost) label="lost / reordered / dup" field=1 ;;
    pushes_reordered) label="lost / reordered / dup" field=2 ;;
    pushes_duplicated) label="lost / reordered / dup" field=3 ;;
    queries_refused) label="refused / delayed" field=1 ;;
    answers_delayed) label="refused / delayed" field=2 ;;
  esac
  local n
  n=$(grep -F "last child: $label" "$2" | grep -o '[0-9]\+' | sed -n "${field}p" || true)
  echo "${n:--1}"
}

# What the run's options ask for that its summary must show happened. Prints
# one line per missing fault class.
missing_faults() {
  local json=$1 log=$2 crash=$3 rate key
  shift 3
  local -a a=("$@")
  local i
  for ((i = 0; i + 1 < ${#a[@]}; i++)); do
    key=""
    case ${a[i]} in
      --loss) key=pushes_lost ;;
      --reorder) key=pushes_reordered ;;
      --dup) key=pushes_duplicated ;;
      --query-errors) key=queries_refused ;;
      --delay) key=answers_delayed ;;
      --host-faults) key=host_faults ;;
      --open-backlog) key=gap_queries_sent ;;
      --outage) key=outage_pushes_lost ;;
      --crash-rounds)
        grep -Eq "rounds \(children killed\) +${a[i + 1]}\s*$" "$log" ||
          echo "asked for ${a[i + 1]} crash rounds: $(grep -Eo 'rounds \(children killed\) +[0-9]+' "$log" || echo 'none shown')"
        continue
        ;;
      *) continue ;;
    esac
    rate=${a[i + 1]}
    [[ $rate =~ ^0*\.?0*$ ]] && continue # a rate of 0 asks for nothing
    local n
    if [[ $crash == 1 ]]; then
      n=$(crash_count "$key" "$log")
    elif [[ -f $json ]]; then
      n=$(json_count "$key" "$json")
    else
      echo "no JSON summary to show $key"
      return
    fi
    ((n > 0)) || echo "asked for ${a[i]} $rate, but $key is $n"
  done
}

run_one() {
  local family=$1 args=$2 seed=$3
  local id=$family-$seed
  local log=$out/runs/$id.log json=$out/runs/$id.json
  local -a a
  read -r -a a <<<"$args $extra --seed $seed"
  local crash=0
  [[ " ${a[*]} " == *" --crash-rounds "* ]] && crash=1
  : >"$out/runs/$id.started"
  local -a cmd=("${runner[@]}" "$sim" "${a[@]}" ${plugin_arg:+--plugin "$plugin_arg"} --workdir "work/$id")
  ((crash)) || cmd+=(--json "runs/$id.json")
  local started=${EPOCHREALTIME/[.,]/} status=0
  (cd "$out" && timeout --foreground "${VELMORA_SOAK_RUN_TIMEOUT:-900}" "${cmd[@]}" </dev/null >"$log" 2>&1) ||
    status=$?
  local why=""
  if ((status != 0)); then
    why="exit status $status"
    ((status == 124)) && why="timed out"
  fi
  local missing
  missing=$(missing_faults "$json" "$log" "$crash" "${a[@]}")
  [[ -z $missing ]] || why+="${why:+; }${missing//$'\n'/; }"
  local ms=$(((${EPOCHREALTIME/[.,]/} - started) / 1000))
  if [[ -z $why ]]; then
    rm -rf "$out/work/$id"
    echo "pass $family $ms" >"$out/runs/$id.result"
  else
    echo "fail $family $ms $why" >"$out/runs/$id.result"
    # One line, in the soak's output folder, that plays the run again.
    printf '(cd %q &&' "$out" >"$out/runs/$id.command"
    printf ' %q' "${cmd[@]}" >>"$out/runs/$id.command"
    printf ')  # %s: %s\n' "$id" "$why" >>"$out/runs/$id.command"
    echo "soak: FAILED $id ($why); log $log"
  fi
}

# ---- The soak -----------------------------------------------------------------
total=$((seeds * ${#families[@]}))
echo "soak: $total runs (${#families[@]} families x $seeds seeds from $first_seed), $jobs at a time${minutes:+, starting none after $minutes minutes}; simulator $sim"
start=$SECONDS
deadline=$((${minutes:-0} ? start + ${minutes:-0} * 60 : 0))
running=0 started_runs=0 stopped=0
for ((s = first_seed; s < first_seed + seeds && !stopped; s++)); do
  for f in "${families[@]}"; do
    if ((deadline && SECONDS >= deadline)); then
      stopped=1
      break
    fi
    if ((running >= jobs)); then
      wait -n || true
      running=$((running - 1))
    fi
    run_one "${f%%|*}" "${f#*|}" "$s" &
    running=$((running + 1))
    started_runs=$((started_runs + 1))
    if ((started_runs % 50 == 0)); then
      echo "soak: $started_runs of $total runs started after $((SECONDS - start)) s"
    fi
  done
done
wait
elapsed=$((SECONDS - start))

runs=0 failed=0
declare -A fam_runs=() fam_failed=() fam_ms=()
shopt -s nullglob
for r in "$out"/runs/*.started; do
  # A run whose result is missing failed in this script: it counts.
  r=${r%.started}.result
  if [[ -f $r ]]; then
    read -r verdict family ms _ <"$r"
  else
    verdict=lost family=${r##*/} ms=0
    family=${family%-*.result}
    echo "soak: FAILED ${r##*/}: the run left no result"
  fi
  runs=$((runs + 1))
  fam_runs[$family]=$((${fam_runs[$family]:-0} + 1))
  fam_ms[$family]=$((${fam_ms[$family]:-0} + ms))
  if [[ $verdict != pass ]]; then
    failed=$((failed + 1))
    fam_failed[$family]=$((${fam_failed[$family]:-0} + 1))
  fi
done
cat "$out"/runs/*.command >"$failed_file" 2>/dev/null || true
for f in "${families[@]}"; do
  name=${f%%|*}
  n=${fam_runs[$name]:-0}
  ((n > 0)) || continue
  avg=$((fam_ms[$name] / n))
  printf 'soak: %s: %d runs, %d failed, %d.%d s a run\n' "$name" "$n" "${fam_failed[$name]:-0}" \
    $((avg / 1000)) $((avg % 1000 / 100))
done
((stopped)) && echo "soak: stopped starting runs after $minutes minutes"
echo "soak: $elapsed s; failed runs' command lines in $failed_file"
echo "soak: $runs runs, $failed failed"
((failed == 0 && runs > 0))
