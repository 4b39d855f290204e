# Runs velmora-sim with logging on and holds the plug-in's status file at the
# end of the run to the simulator's own summary: the file must exist and
# parse, every context and subscription must be gone, and the totals since
# the start must equal what the subscribers received and what upstream was
# asked.
#   cmake -DSIM=<exe> [-DEMULATOR=<wine>] -DARGS=<args separated by ^^>
#         -DWORKDIR=<folder, relative to the working folder> -DACCOUNTS=<n>
#         -P check_status_file.cmake
string(REPLACE "^^" ";" args "${ARGS}")
set(summary_file "${WORKDIR}-summary.json")
file(REMOVE "${summary_file}")
execute_process(COMMAND ${EMULATOR} ${SIM} ${args} --log --workdir "${WORKDIR}" --json "${summary_file}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REPLACE "\r" "" all "${out}${err}")
message("${all}")
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "velmora-sim exited with ${status}")
endif()
set(status_file "${WORKDIR}/Log/velmora-status.json")
if(NOT all MATCHES "velmora-sim: status file [^\n]*velmora-status.json")
  message(FATAL_ERROR "velmora-sim did not say where the status file is")
endif()
if(NOT all MATCHES "velmora-sim: log [^\n]*-recvlog.log")
  message(FATAL_ERROR "velmora-sim did not say where the logs are")
endif()
if(NOT EXISTS "${status_file}")
  message(FATAL_ERROR "no ${status_file}")
endif()
file(READ "${status_file}" status_json)
file(READ "${summary_file}" summary_json)
# Each fails the script when the text is not well-formed JSON or lacks the key.
string(JSON version GET "${status_json}" version)
message("status file of version ${version}")

# name in the status totals, expected value
function(expect_total name expected)
  string(JSON got GET "${status_json}" totals ${name})
  if(NOT got EQUAL expected)
    message(FATAL_ERROR "status totals: ${name} is ${got}, the simulator counted ${expected}")
  endif()
  message("totals.${name} = ${got}, as counted")
endfunction()

# The last write is made at the stop, once every context is unloaded.
foreach(gone contexts subscriptions held_reports held_bytes)
  expect_total(${gone} 0)
endforeach()
string(JSON rows LENGTH "${status_json}" subscriptions)
if(NOT rows EQUAL 0)
  message(FATAL_ERROR "status file lists ${rows} subscriptions after the stop")
endif()

string(JSON types LENGTH "${summary_json}" delivered_by_issue_type)
set(delivered 0)
if(types GREATER 0)
  math(EXPR last "${types} - 1")
  foreach(i RANGE ${last})
    string(JSON type MEMBER "${summary_json}" delivered_by_issue_type ${i})
    string(JSON n GET "${summary_json}" delivered_by_issue_type ${type})
    math(EXPR delivered "${delivered} + ${n}")
  endforeach()
endif()
if(delivered EQUAL 0)
  message(FATAL_ERROR "the run delivered nothing: no test of the totals")
endif()
expect_total(reports_delivered ${delivered})
string(JSON queries GET "${summary_json}" gap_queries_sent)
expect_total(queries_sent ${queries})
# One subscription per account, each ended with its context.
expect_total(subscriptions_ended ${ACCOUNTS})
