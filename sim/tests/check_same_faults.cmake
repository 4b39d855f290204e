# Runs velmora-sim RUNS times with one seed and holds every fault count of
# the JSON summaries to the first run's: a fault must follow from the seed and
# what it befalls, not from the threads' timing. Each count must also be above
# 0, so that a fault class that never happens cannot pass as equal.
#   cmake -DSIM=<exe> [-DEMULATOR=<wine>] -DARGS=<args separated by ^^>
#         -DWORKDIR=<folder> -DCOUNTS=<JSON names separated by ^^> [-DRUNS=<n>]
#         -P check_same_faults.cmake
string(REPLACE "^^" ";" args "${ARGS}")
string(REPLACE "^^" ";" counts "${COUNTS}")
if(NOT DEFINED RUNS)
  set(RUNS 2)
endif()
set(first "")
foreach(run RANGE 1 ${RUNS})
  set(json "${WORKDIR}-${run}.json")
  file(REMOVE "${json}")
  execute_process(COMMAND ${EMULATOR} ${SIM} ${args} --workdir "${WORKDIR}" --json "${json}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status STREQUAL "0")
    message("${out}${err}")
    message(FATAL_ERROR "velmora-sim exited with ${status} (run ${run})")
  endif()
  file(READ "${json}" text)
  set(figures "")
  foreach(name IN LISTS counts)
    # A plain count, or the sum of the counts in an object ("host_faults").
    if(text MATCHES "\"${name}\": ([0-9]+)")
      set(value ${CMAKE_MATCH_1})
    elseif(text MATCHES "\"${name}\": {([^}]*)}")
      string(REGEX MATCHALL "[0-9]+" parts "${CMAKE_MATCH_1}")
      set(value 0)
      foreach(p IN LISTS parts)
        math(EXPR value "${value} + ${p}")
      endforeach()
    else()
      message(FATAL_ERROR "no \"${name}\" in ${json}")
    endif()
    if(value EQUAL 0)
      message(FATAL_ERROR "run ${run}: ${name} is 0: that fault never happened")
    endif()
    list(APPEND figures "${name}=${value}")
  endforeach()
  message("run ${run}: ${figures}")
  if(run EQUAL 1)
    set(first "${figures}")
  elseif(NOT figures STREQUAL first)
    message(FATAL_ERROR "run ${run} faulted otherwise than run 1:\n  ${figures}\n  ${first}")
  endif()
endforeach()
