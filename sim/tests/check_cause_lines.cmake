# Runs velmora-sim with logging on and refused queries, then reads the run's
# receive logs: every Error line must be followed at once by its cause line,
# with the same stamp, and the run must have written at least one Error.
#   cmake -DSIM=<exe> [-DEMULATOR=<wine>] -DARGS=<args separated by ^^>
#         -DWORKDIR=<folder, relative to the working folder> -P check_cause_lines.cmake
string(REPLACE "^^" ";" args "${ARGS}")
file(REMOVE_RECURSE "${WORKDIR}")
execute_process(COMMAND ${EMULATOR} ${SIM} ${args} --log --workdir "${WORKDIR}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status STREQUAL "0")
  message("${out}${err}")
  message(FATAL_ERROR "velmora-sim exited with ${status}")
endif()
file(GLOB logs "${WORKDIR}/Log/*-recvlog.log")
if(NOT logs)
  message(FATAL_ERROR "no receive log in ${WORKDIR}/Log")
endif()
set(errors 0)
foreach(log IN LISTS logs)
  # The log's bytes (GBK); a ';' would split an item of a CMake list.
  file(READ "${log}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE ";" "," text "${text}")
  # Each Error line with the line after it (or none, at the end).
  string(REGEX MATCHALL "[^\n]*\\]\\[  Error\\] [^\n]*\n?[^\n]*" pairs "${text}")
  foreach(pair IN LISTS pairs)
    math(EXPR errors "${errors} + 1")
    if(NOT pair MATCHES "^(\\[[0-9]+ [0-9:.]+\\])\\[  Error\\] [^\n]*\n")
      message(FATAL_ERROR "${log}: an Error line without a line after it: ${pair}")
    endif()
    string(FIND "${pair}" "\n${CMAKE_MATCH_1}[Warning]   cause: fund_account:[" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${log}: an Error line not followed by its cause:\n${pair}")
    endif()
  endforeach()
endforeach()
if(errors EQUAL 0)
  message(FATAL_ERROR "the run wrote no Error line: nothing was checked")
endif()
message("${errors} Error lines, each followed by its cause line")
