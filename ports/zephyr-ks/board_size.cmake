# The board build's size report (included from the top level when building
# with board-toolchain.cmake): after the portable libraries are compiled,
# tools/board_size.py prints their code and read-only data and fails the
# build when the whole set no longer fits the code partition.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
if(NOT CMAKE_SIZE)
  message(FATAL_ERROR "The board build needs the cross toolchain's size tool (arm-none-eabi-size)")
endif()
# The code partition of the board's flash map: 1.5 MiB.
set(KS_BOARD_CODE_BUDGET 1572864)
add_custom_target(ks_board_size ALL
  COMMAND ${Python3_EXECUTABLE} ${KS_ROOT}/tools/board_size.py --size ${CMAKE_SIZE}
    --budget ${KS_BOARD_CODE_BUDGET}
    "interpreter core (py/)=$<TARGET_FILE:ks_py>"
    "supervisor and run cycle=$<TARGET_FILE:ks_supervisor>"
    "filesystem and native modules=$<TARGET_FILE:ks_modules>"
    "FAT module=$<TARGET_FILE:ks_fat>"
    "TLSF allocator=$<TARGET_FILE:ks_tlsf>"
    "DEFLATE decompressor=$<TARGET_FILE:ks_inflate>"
    "port (board side)=$<TARGET_FILE:ks_port>"
  DEPENDS ks_py ks_supervisor ks_modules ks_fat ks_tlsf ks_inflate ks_port ${KS_ROOT}/tools/board_size.py
  COMMENT "Size of the portable code on the board"
  VERBATIM)
