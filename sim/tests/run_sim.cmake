# Runs velmora-sim and holds it to an expected outcome.
#   cmake -DSIM=<exe> [-DEMULATOR=<wine>] -DARGS=<args separated by ^^>
#         -DEXPECT_EXIT=<status> [-DEXPECT_OUTPUT=<regex>^^<regex>...]
#         [-DEXPECT_FILE=<path> -DEXPECT_FILE_OUTPUT=<regex>^^...]
#         [-DEXPECT_FORGOTTEN_CAUGHT=ON] [-DEXPECT_PLANTED_CAUGHT=ON] [-DREPEAT=<runs>]
#         -P run_sim.cmake
# With VELMORA_SIM_PLUGIN set in the environment, the library it names is
# the one loaded.
# Every regex must match the program's output (stdout and stderr together).
# EXPECT_FORGOTTEN_CAUGHT: the report that --check-drop-one forgot must be
# the one a violation names as missing. EXPECT_PLANTED_CAUGHT: the position
# file that --check-file-ahead made run ahead must be one a violation names,
# with what it was made to hold. REPEAT: that many runs in a row, each
# held to the outcome (thread timing differs from run to run).
string(REPLACE "^^" ";" args "${ARGS}")
# Another build of the plug-in under the same checks.
if(DEFINED ENV{VELMORA_SIM_PLUGIN} AND NOT "$ENV{VELMORA_SIM_PLUGIN}" STREQUAL "")
  list(PREPEND args --plugin "$ENV{VELMORA_SIM_PLUGIN}")
endif()
if(NOT DEFINED REPEAT)
  set(REPEAT 1)
endif()
# Fails unless `text` matches every regex of the ^^-separated `patterns`;
# `what` names the text in the message.
function(expect_all text patterns what)
  string(REPLACE "^^" ";" patterns "${patterns}")
  foreach(p IN LISTS patterns)
    if(NOT text MATCHES "${p}")
      message(FATAL_ERROR "${what} does not match: ${p}")
    endif()
  endforeach()
endfunction()
foreach(run RANGE 1 ${REPEAT})
  if(DEFINED EXPECT_FILE)
    file(REMOVE "${EXPECT_FILE}")
  endif()
  execute_process(COMMAND ${EMULATOR} ${SIM} ${args}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(all "${out}${err}")
  string(REPLACE "\r" "" all "${all}")
  message("${all}")
  if(NOT REPEAT EQUAL 1)
    message("run ${run} of ${REPEAT}: exit status ${status}")
  endif()
  if(NOT "${status}" STREQUAL "${EXPECT_EXIT}")
    message(FATAL_ERROR "velmora-sim exited with ${status}, expected ${EXPECT_EXIT} (run ${run} of ${REPEAT})")
  endif()
  if(DEFINED EXPECT_OUTPUT)
    expect_all("${all}" "${EXPECT_OUTPUT}" "the output")
  endif()
  if(DEFINED EXPECT_FILE)
    if(NOT EXISTS "${EXPECT_FILE}")
      message(FATAL_ERROR "velmora-sim did not write ${EXPECT_FILE}")
    endif()
    file(READ "${EXPECT_FILE}" content)
    expect_all("${content}" "${EXPECT_FILE_OUTPUT}" "${EXPECT_FILE}")
  endif()
  if(EXPECT_FORGOTTEN_CAUGHT)
    if(NOT all MATCHES "forgotten on purpose [^\n]* account ([0-9]+) seq ([0-9]+)")
      message(FATAL_ERROR "no report was forgotten on purpose")
    endif()
    set(account ${CMAKE_MATCH_1})
    set(seq ${CMAKE_MATCH_2})
    if(NOT all MATCHES "VIOLATION \\[order\\] account ${account} seq [0-9]+: report ${seq} is missing"
       AND NOT all MATCHES "VIOLATION \\[completeness\\] account ${account} seq ${seq}:"
       AND NOT all MATCHES "VIOLATION \\[crash\\] account ${account} seq ${seq}: lost")
      message(FATAL_ERROR "no violation names report ${seq} of account ${account} as missing")
    endif()
  endif()
  if(EXPECT_PLANTED_CAUGHT)
    if(NOT all MATCHES "planted on purpose [^\n]* (flow/[0-9]+_position[.]con holds \"[0-9]+\")")
      message(FATAL_ERROR "no position file was planted on purpose")
    endif()
    set(planted "${CMAKE_MATCH_1}")
    string(FIND "${all}" "VIOLATION [crash] after kill 1: ${planted}," at)
    if(at EQUAL -1)
      message(FATAL_ERROR "no violation names the planted ${planted}")
    endif()
  endif()
endforeach()
