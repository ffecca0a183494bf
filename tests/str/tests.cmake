# test_str: the C++ suite of the text types, and the text methods and
# formatting operators checked against the build machine's Python: every
# cpython/NAME.cases file (one expression per line) becomes a script that
# prints each expression with its repr or the name of the exception it
# raises; the host runner must print exactly what Python prints. Cases
# where this system departs from Python live in tests/py/str/ instead.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
ks_test_suite(test_str ${CMAKE_CURRENT_LIST_DIR} ${KS_ALL_LIBS})
file(GLOB KS_STR_CASE_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/cpython/*.cases)
foreach(cases ${KS_STR_CASE_FILES})
  get_filename_component(name ${cases} NAME_WE)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/str/cpython/${name})
  file(MAKE_DIRECTORY ${out_dir})
  add_test(NAME str/cpython/${name}
    COMMAND ${CMAKE_COMMAND} -DRUNNER=$<TARGET_FILE:kestrun-sim> -DPYTHON=${Python3_EXECUTABLE}
      -DCASES=${cases} -DTOOL=${CMAKE_CURRENT_LIST_DIR}/case_script.py -DOUT_DIR=${out_dir}
      -P ${CMAKE_CURRENT_LIST_DIR}/compare_with_python.cmake)
  set_tests_properties(str/cpython/${name} PROPERTIES ENVIRONMENT "${KS_TEST_ENV}" TIMEOUT 120)
endforeach()
