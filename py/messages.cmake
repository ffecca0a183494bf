# Compressed messages: tools/gen_messages.py collects every OM_ERROR_TEXT
# literal of the firmware's sources and writes the records, decoding tables
# and compile-time catalogue into genhdr/messages.generated.h, next to the
# generated qstr header (it needs the qstr numbers, so it runs after the qstr
# generator). The header is rewritten only when its content changes; a stamp
# file records the run so that an unchanged header does not make the step
# repeat on every build.
#
# Included from py/CMakeLists.txt after the qstr generator (it uses
# KS_QSTR_GEN_DIR, KS_QSTR_SOURCE, ks_qstr_gen and Python3_EXECUTABLE). The
# decoder (py/translate.cpp) is part of ks_py, whose messages and exceptions
# need it.
set(KS_MSG_SCAN_DIRS py extmod shared supervisor shared-bindings shared-module ports lib)
set(KS_MSG_GLOBS "")
foreach(d ${KS_MSG_SCAN_DIRS})
  foreach(ext c cpp h hpp inc)
    list(APPEND KS_MSG_GLOBS ${KS_ROOT}/${d}/*.${ext})
  endforeach()
endforeach()
# Messages that only tests use are encoded with the firmware's tables but do
# not shape them (and, never referenced by firmware code, take no flash).
foreach(ext c cpp h hpp inc)
  list(APPEND KS_MSG_GLOBS ${KS_ROOT}/tests/*.${ext})
endforeach()
file(GLOB_RECURSE KS_MSG_SCANNED CONFIGURE_DEPENDS ${KS_MSG_GLOBS})
set(KS_MSG_HEADER ${KS_QSTR_GEN_DIR}/genhdr/messages.generated.h)
set(KS_MSG_STAMP ${CMAKE_CURRENT_BINARY_DIR}/messages.stamp)
set(KS_MSG_ARGS --root ${KS_ROOT} --qstr-pools ${KS_QSTR_SOURCE} --header ${KS_MSG_HEADER}
    --file main.cpp --file main.h --test-dir tests)
foreach(d ${KS_MSG_SCAN_DIRS})
  list(APPEND KS_MSG_ARGS --dir ${d})
endforeach()
# The qstr pools are not a file dependency (the qstr step leaves an unchanged
# file untouched, which would make this step rerun it); they change only when
# a scanned source or the qstr generator changes, which are dependencies here.
add_custom_command(
  OUTPUT ${KS_MSG_STAMP}
  BYPRODUCTS ${KS_MSG_HEADER}
  COMMAND ${Python3_EXECUTABLE} ${KS_ROOT}/tools/gen_messages.py ${KS_MSG_ARGS}
  COMMAND ${CMAKE_COMMAND} -E touch ${KS_MSG_STAMP}
  DEPENDS ${KS_ROOT}/tools/gen_messages.py ${KS_ROOT}/tools/gen_qstr.py ${KS_MSG_SCANNED}
          ${KS_ROOT}/main.cpp ${KS_ROOT}/main.h
  COMMENT "Generating the compressed messages"
  VERBATIM)
add_custom_target(ks_messages_gen DEPENDS ${KS_MSG_STAMP})
add_dependencies(ks_messages_gen ks_qstr_gen)
add_dependencies(ks_py ks_messages_gen)
