# Runs one Python script under the host runner and compares what it prints
# and its exit status with the expectation beside it: SCRIPT.exp holds the
# standard output, SCRIPT.err, when present, the standard error (the
# traceback of an uncaught exception, sys.stderr; empty otherwise), and
# SCRIPT.status, when present, the exit status (0 otherwise). The kernel
# log goes to a file in OUT_DIR.
# The script runs from its own directory under its own name, so that
# tracebacks name it the same on every machine.
#
# Scripts that need files: when a directory NAME.drive/ sits beside NAME.py,
# the script runs on a drive. A fresh flash image is made in OUT_DIR (the
# runner brings a blank image up as a new drive), the directory's tree is
# copied onto the drive's root with mtools (merging into the directories the
# new drive already has, e.g. lib/), and the script runs with
# --flash IMAGE. Afterwards the drive's FAT partition (offset 0x181000,
# 0x27F000 bytes) must pass `fsck.fat -n`, so a script that leaves the volume
# inconsistent fails even when its output is right. The .py files inside a
# NAME.drive/ tree are data, not tests (tests/CMakeLists.txt skips them).
# Missing mtools or fsck.fat fail the test with a message: nothing is skipped.
get_filename_component(script_dir ${SCRIPT} DIRECTORY)
get_filename_component(script_name ${SCRIPT} NAME)
string(REGEX REPLACE "\\.py$" ".drive" drive_dir ${SCRIPT})

set(part_offset 0x181000)
set(part_blocks 639)   # 0x27F000 bytes in 4096-byte blocks, from block 385 (0x181000)
file(MAKE_DIRECTORY ${OUT_DIR})
set(run_args --run ${script_name} --log ${OUT_DIR}/kernel.log)

# check(WHAT STATUS OUTPUT): fails the test when STATUS is not 0.
macro(check what status output)
  if(NOT "${status}" STREQUAL "0")
    message(FATAL_ERROR "${what} failed (${status}):\n${output}")
  endif()
endmacro()

if(IS_DIRECTORY ${drive_dir})
  find_program(MCOPY mcopy)
  find_program(FSCK_FAT fsck.fat PATHS /usr/sbin /sbin)
  find_program(DD dd)
  foreach(tool MCOPY:mcopy FSCK_FAT:fsck.fat DD:dd)
    string(REPLACE ":" ";" tool ${tool})
    list(GET tool 0 var)
    list(GET tool 1 name)
    if(NOT ${var})
      message(FATAL_ERROR "${script_name} needs a drive, but ${name} is not installed "
        "(mcopy comes with mtools, fsck.fat with dosfstools: tools/setup.sh installs both)")
    endif()
  endforeach()
  set(ENV{MTOOLS_SKIP_CHECK} 1)
  set(image ${OUT_DIR}/flash.bin)
  file(REMOVE ${image} ${OUT_DIR}/partition.img)
  file(WRITE ${OUT_DIR}/empty.py "")
  execute_process(COMMAND ${RUNNER} --run ${OUT_DIR}/empty.py --flash ${image} --log ${OUT_DIR}/kernel.log
    OUTPUT_VARIABLE made ERROR_VARIABLE made_err RESULT_VARIABLE made_status)
  check("making a fresh drive" "${made_status}" "${made}${made_err}")
  if(NOT EXISTS ${image} OR NOT made STREQUAL "")
    message(FATAL_ERROR "making a fresh drive gave no image or printed:\n${made}${made_err}")
  endif()
  file(GLOB entries LIST_DIRECTORIES true ${drive_dir}/* ${drive_dir}/.*)
  list(FILTER entries EXCLUDE REGEX "/\\.\\.?$")
  if(NOT entries)
    message(FATAL_ERROR "${drive_dir} is empty")
  endif()
  execute_process(COMMAND ${MCOPY} -s -o -i ${image}@@${part_offset} ${entries} ::/
    OUTPUT_VARIABLE copied ERROR_VARIABLE copied RESULT_VARIABLE copy_status)
  check("copying ${drive_dir} onto the drive" "${copy_status}" "${copied}")
  list(APPEND run_args --flash ${image})
endif()

execute_process(COMMAND ${RUNNER} ${run_args} WORKING_DIRECTORY ${script_dir}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
file(READ ${SCRIPT}.exp want)
set(want_err "")
if(EXISTS ${SCRIPT}.err)
  file(READ ${SCRIPT}.err want_err)
endif()
set(want_status 0)
if(EXISTS ${SCRIPT}.status)
  file(STRINGS ${SCRIPT}.status want_status LIMIT_COUNT 1)
endif()
if(NOT out STREQUAL want)
  file(WRITE ${OUT_DIR}/got.txt "${out}")
  message(FATAL_ERROR "output differs from ${SCRIPT}.exp\n--- expected\n${want}--- got\n${out}--- stderr\n${err}")
endif()
if(NOT err STREQUAL want_err)
  message(FATAL_ERROR "standard error differs from ${SCRIPT}.err\n--- expected\n${want_err}--- got\n${err}")
endif()
if(NOT status STREQUAL want_status)
  message(FATAL_ERROR "exit status ${status}, expected ${want_status}\n--- stderr\n${err}")
endif()

if(IS_DIRECTORY ${drive_dir})
  execute_process(COMMAND ${DD} if=${image} of=${OUT_DIR}/partition.img bs=4096 skip=385 count=${part_blocks}
    OUTPUT_VARIABLE dd_out ERROR_VARIABLE dd_out RESULT_VARIABLE dd_status)
  check("extracting the partition" "${dd_status}" "${dd_out}")
  execute_process(COMMAND ${FSCK_FAT} -n ${OUT_DIR}/partition.img
    OUTPUT_VARIABLE fsck_out ERROR_VARIABLE fsck_out RESULT_VARIABLE fsck_status)
  check("fsck.fat -n on the drive after ${script_name}" "${fsck_status}" "${fsck_out}")
endif()
