# Runs the catalogue checker on a broken folder: it must exit with 1 and
# its report must match EXPECTED (a regular expression over stderr).
execute_process(COMMAND ${CHECKER} ${DIR} RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE out)
string(REPLACE "\n" " | " flat "${err}")
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "checker exited with ${rc}, expected 1; said: ${flat}")
endif()
if(NOT flat MATCHES "${EXPECTED}")
  message(FATAL_ERROR "checker report does not match `${EXPECTED}`: ${flat}")
endif()
message(STATUS "checker said: ${flat}")
