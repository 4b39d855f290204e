# tools/soak.sh on a tiny soak with the simulator already built: two seeds of
# a small family must pass (summary line, status 0, no failed run recorded);
# then two planted failures, one run that loses a report on purpose and one
# that asks for refused queries without the lost reports they need, must be
# counted, recorded, and fail again when their recorded line is played.
#   cmake -DBASH=<bash> -DSOAK=<tools/soak.sh> -DSIM=<velmora-sim> -DWORKDIR=<folder>
#         -P check_soak.cmake
file(REMOVE_RECURSE "${WORKDIR}")
set(small "--accounts 4 --reports 60 --threads 2 --settle 10")

# Runs the soak with the arguments given; fails unless it ends with the line
# `summary` and exits with 0 exactly when `passes`. Leaves its output in `text`.
function(soak passes summary)
  execute_process(COMMAND ${BASH} ${SOAK} --sim ${SIM} --jobs 2 ${ARGN}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message("${out}${err}")
  if(passes AND NOT status STREQUAL "0")
    message(FATAL_ERROR "a soak of passing runs exited with ${status}")
  elseif(NOT passes AND status STREQUAL "0")
    message(FATAL_ERROR "a soak with failing runs exited with 0")
  endif()
  if(NOT "${out}" MATCHES "\nsoak: ${summary}\n$")
    message(FATAL_ERROR "no last line 'soak: ${summary}'")
  endif()
  set(text "${out}${err}" PARENT_SCOPE)
endfunction()

# ---- A soak that passes.
soak(ON "2 runs, 0 failed" --seeds 2 --out ${WORKDIR}/good --families small
     --family "small|${small} --loss 0.1 --dup 0.1")
file(READ "${WORKDIR}/good/failed-runs.txt" failed)
if(NOT failed STREQUAL "")
  message(FATAL_ERROR "passing runs were recorded as failed:\n${failed}")
endif()

# ---- Planted failures: both families fail on each of two seeds.
soak(OFF "4 runs, 4 failed" --seeds 2 --out ${WORKDIR}/bad --families dropped,unmet
     --family "dropped|${small} --loss 0.1 --check-drop-one"
     --family "unmet|${small} --query-errors 0.5")
if(NOT text MATCHES "unmet-1 \\(asked for --query-errors 0.5, but queries_refused is 0\\)")
  message(FATAL_ERROR "the run whose fault never happened was not named with its reason")
endif()
file(STRINGS "${WORKDIR}/bad/failed-runs.txt" lines)
list(LENGTH lines count)
if(NOT count EQUAL 4)
  message(FATAL_ERROR "${count} lines in failed-runs.txt, expected 4:\n${lines}")
endif()
foreach(id dropped-1 dropped-2 unmet-1 unmet-2)
  if(NOT lines MATCHES "# ${id}: ")
    message(FATAL_ERROR "no failed-runs.txt line for ${id}")
  endif()
endforeach()

# A recorded line plays its run again, and it fails again.
list(GET lines 0 first)
if(NOT first MATCHES "--seed 1 ")
  message(FATAL_ERROR "the first recorded line is not seed 1's: ${first}")
endif()
execute_process(COMMAND ${BASH} -c "${first}" RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT status STREQUAL "1" OR NOT out MATCHES "CHECKS FAILED")
  message("${out}${err}")
  message(FATAL_ERROR "the recorded line ran with status ${status}, expected a failed run (1)")
endif()
