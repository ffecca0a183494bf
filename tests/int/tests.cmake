# test_int: the int type against case tables that the unbounded integers of
# the build machine's Python compute (gen_int_level_cases.py, fixed seed,
# rewritten only when its output changes).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
ks_test_suite(test_int ${CMAKE_CURRENT_LIST_DIR} ${KS_ALL_LIBS})
set(KS_TEST_INT_DIR ${CMAKE_CURRENT_BINARY_DIR}/int/gen)
set(KS_TEST_INT_HEADER ${KS_TEST_INT_DIR}/int_cases.generated.h)
set(KS_TEST_INT_STAMP ${KS_TEST_INT_DIR}/int_cases.stamp)
add_custom_command(
  OUTPUT ${KS_TEST_INT_STAMP}
  BYPRODUCTS ${KS_TEST_INT_HEADER}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KS_TEST_INT_DIR}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/gen_int_level_cases.py ${KS_TEST_INT_HEADER}
  COMMAND ${CMAKE_COMMAND} -E touch ${KS_TEST_INT_STAMP}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/gen_int_level_cases.py
  COMMENT "Generating the int case tables"
  VERBATIM)
add_custom_target(test_int_gen DEPENDS ${KS_TEST_INT_STAMP})
add_dependencies(test_int test_int_gen)
target_include_directories(test_int PRIVATE ${KS_TEST_INT_DIR})

# The shared big-integer case tables as decimal text, with a seed of their
# own so that the values differ from those the digit-layer tests use.
set(KS_TEST_INT_SHARED ${KS_TEST_INT_DIR}/int_shared_cases.generated.h)
add_custom_command(
  OUTPUT ${KS_TEST_INT_SHARED}
  COMMAND ${Python3_EXECUTABLE} ${KS_ROOT}/tools/gen_int_cases.py --kind int --seed 3011 --out ${KS_TEST_INT_SHARED}
  DEPENDS ${KS_ROOT}/tools/gen_int_cases.py
  COMMENT "Generating the shared int test cases"
  VERBATIM)
add_custom_target(test_int_shared_gen DEPENDS ${KS_TEST_INT_SHARED})
add_dependencies(test_int test_int_shared_gen)
