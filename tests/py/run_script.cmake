# Runs one Python script under the host runner and compares what it prints
# (with the console's CR LF turned back into LF) and its exit status with
# the expectation beside it: SCRIPT.exp holds the output, and SCRIPT.status,
# when present, the exit status (0 otherwise).
# The script runs from its own directory under its own name, so that
# tracebacks name it the same on every machine.
get_filename_component(script_dir ${SCRIPT} DIRECTORY)
get_filename_component(script_name ${SCRIPT} NAME)
execute_process(COMMAND ${RUNNER} --run ${script_name} WORKING_DIRECTORY ${script_dir}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
string(REPLACE "\r\n" "\n" out "${out}")
file(READ ${SCRIPT}.exp want)
set(want_status 0)
if(EXISTS ${SCRIPT}.status)
  file(STRINGS ${SCRIPT}.status want_status LIMIT_COUNT 1)
endif()
if(NOT out STREQUAL want)
  file(WRITE ${OUT_DIR}/got.txt "${out}")
  message(FATAL_ERROR "output differs from ${SCRIPT}.exp\n--- expected\n${want}--- got\n${out}--- stderr\n${err}")
endif()
if(NOT status STREQUAL want_status)
  message(FATAL_ERROR "exit status ${status}, expected ${want_status}\n--- stderr\n${err}")
endif()
