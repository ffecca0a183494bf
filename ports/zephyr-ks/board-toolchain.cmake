# Cross toolchain for the board's processor (Cortex-M33, Thumb-2, software
# floating point), from Debian's gcc-arm-none-eabi and
# libstdc++-arm-none-eabi-newlib. Used by the board build in build/arm:
#
#   cmake -S . -B build/arm -DCMAKE_TOOLCHAIN_FILE=ports/zephyr-ks/board-toolchain.cmake
#
# That build compiles the portable code (everything above the host RTOS
# layer and the simulated devices) into static libraries and reports their
# size against the code partition; nothing is linked or run, so the compiler
# checks stop at a static library.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
find_program(CMAKE_SIZE arm-none-eabi-size)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(KS_BOARD_CPU_FLAGS "-mcpu=cortex-m33 -mthumb -mfloat-abi=soft")
set(CMAKE_C_FLAGS_INIT "${KS_BOARD_CPU_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${KS_BOARD_CPU_FLAGS}")

# Build tools (Python generators) come from the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
