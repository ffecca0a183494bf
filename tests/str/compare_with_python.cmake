# Turns CASES into a script (TOOL), runs it under the host runner and under
# PYTHON, and fails unless both print the same lines and both exit with 0.
set(script ${OUT_DIR}/cases.py)
execute_process(COMMAND ${PYTHON} ${TOOL} make ${CASES} ${script} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "could not make the case script from ${CASES}")
endif()
execute_process(COMMAND ${RUNNER} --run cases.py WORKING_DIRECTORY ${OUT_DIR}
  OUTPUT_VARIABLE got ERROR_VARIABLE got_err RESULT_VARIABLE got_status)
string(REPLACE "\r\n" "\n" got "${got}")
execute_process(COMMAND ${PYTHON} cases.py WORKING_DIRECTORY ${OUT_DIR}
  OUTPUT_VARIABLE want ERROR_VARIABLE want_err RESULT_VARIABLE want_status)
file(WRITE ${OUT_DIR}/got.txt "${got}")
file(WRITE ${OUT_DIR}/want.txt "${want}")
if(NOT want_status EQUAL 0)
  message(FATAL_ERROR "Python failed on ${script}:\n${want_err}")
endif()
if(NOT got STREQUAL want OR NOT got_status EQUAL 0)
  execute_process(COMMAND ${PYTHON} ${TOOL} diff ${OUT_DIR}/want.txt ${OUT_DIR}/got.txt OUTPUT_VARIABLE diff)
  message(FATAL_ERROR "the runner (exit status ${got_status}) differs from Python on ${CASES}:\n${diff}--- stderr\n${got_err}")
endif()
