# The board build's size report (included from the top level when building
# with board-toolchain.cmake): after the portable libraries are compiled,
# tools/board_size.py prints their code and read-only data and fails the
# build when the whole set no longer fits the code partition.
#
# Every static library the board build defines is counted, so a new kit or
# layer is in the total without an edit here; the labels below only name
# the known ones (others show under their target name).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
if(NOT CMAKE_SIZE)
  message(FATAL_ERROR "The board build needs the cross toolchain's size tool (arm-none-eabi-size)")
endif()
# The code partition of the board's flash map: 1.5 MiB.
set(KS_BOARD_CODE_BUDGET 1572864)

set(KS_BOARD_LABEL_ks_py "interpreter core (py/)")
set(KS_BOARD_LABEL_ks_supervisor "supervisor and run cycle")
set(KS_BOARD_LABEL_ks_modules "filesystem and native modules")
set(KS_BOARD_LABEL_ks_fat "FAT module")
set(KS_BOARD_LABEL_ks_tlsf "TLSF allocator")
set(KS_BOARD_LABEL_ks_inflate "DEFLATE decompressor")
set(KS_BOARD_LABEL_ks_aes "AES cipher")
set(KS_BOARD_LABEL_ks_port "port (board side)")

# ks_board_static_libs(DIR OUT): the static libraries defined in DIR and
# below it.
function(ks_board_static_libs dir out)
  set(libs "")
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND libs ${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    ks_board_static_libs(${sub} sub_libs)
    list(APPEND libs ${sub_libs})
  endforeach()
  set(${out} ${libs} PARENT_SCOPE)
endfunction()

ks_board_static_libs(${KS_ROOT} KS_BOARD_LIBS)
# The interpreter core first, the rest as the tree defines them.
list(REMOVE_ITEM KS_BOARD_LIBS ks_py)
list(PREPEND KS_BOARD_LIBS ks_py)
set(KS_BOARD_SIZE_ARGS "")
foreach(lib ${KS_BOARD_LIBS})
  if(DEFINED KS_BOARD_LABEL_${lib})
    set(label "${KS_BOARD_LABEL_${lib}}")
  else()
    set(label ${lib})
  endif()
  list(APPEND KS_BOARD_SIZE_ARGS "${label}=$<TARGET_FILE:${lib}>")
endforeach()

add_custom_target(ks_board_size ALL
  COMMAND ${Python3_EXECUTABLE} ${KS_ROOT}/tools/board_size.py --size ${CMAKE_SIZE}
    --budget ${KS_BOARD_CODE_BUDGET} ${KS_BOARD_SIZE_ARGS}
  DEPENDS ${KS_BOARD_LIBS} ${KS_ROOT}/tools/board_size.py
  COMMENT "Size of the portable code on the board"
  VERBATIM)
