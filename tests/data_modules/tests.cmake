# The data modules (struct, json, msgpack, zlib ...) checked against Debian's
# CPython (/usr/bin/python3, which has python3-msgpack): every
# cpython/NAME.cases file becomes a script that prints each expression with
# its repr or the name of the exception it raises, and the host runner must
# print exactly what CPython prints (the text-method tests' tools). Where this
# system departs from CPython the cases live in tests/py/<module>/ instead.
set(KS_ORACLE_PYTHON /usr/bin/python3)
file(GLOB KS_DATA_CASE_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/cpython/*.cases)
foreach(cases ${KS_DATA_CASE_FILES})
  get_filename_component(name ${cases} NAME_WE)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/data_modules/cpython/${name})
  file(MAKE_DIRECTORY ${out_dir})
  add_test(NAME data_modules/cpython/${name}
    COMMAND ${CMAKE_COMMAND} -DRUNNER=$<TARGET_FILE:kestrun-sim> -DPYTHON=${KS_ORACLE_PYTHON}
      -DCASES=${cases} -DTOOL=${KS_ROOT}/tests/str/case_script.py -DOUT_DIR=${out_dir}
      -P ${KS_ROOT}/tests/str/compare_with_python.cmake)
  set_tests_properties(data_modules/cpython/${name} PROPERTIES ENVIRONMENT "${KS_TEST_ENV}" TIMEOUT 120)
endforeach()

# msgpack both ways with python3-msgpack (tools/setup.sh installs it for
# /usr/bin/python3).
add_test(NAME data_modules/msgpack_interop
  COMMAND ${KS_ORACLE_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/msgpack_interop.py $<TARGET_FILE:kestrun-sim>)
set_tests_properties(data_modules/msgpack_interop PROPERTIES ENVIRONMENT "${KS_TEST_ENV}" TIMEOUT 120)

# zlib.decompress on what CPython's zlib and gzip write at every level,
# strategy and window size, and on truncated and damaged streams.
add_test(NAME data_modules/zlib_oracle
  COMMAND ${KS_ORACLE_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/zlib_oracle.py $<TARGET_FILE:kestrun-sim>)
set_tests_properties(data_modules/zlib_oracle PROPERTIES ENVIRONMENT "${KS_TEST_ENV}" TIMEOUT 300)
