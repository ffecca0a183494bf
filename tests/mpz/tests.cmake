# test_mpz: the digit layer against case tables whose results Python's own
# integers computed (tools/gen_int_cases.py, run at build time).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
ks_test_suite(test_mpz ${CMAKE_CURRENT_LIST_DIR} ${KS_ALL_LIBS})
set(KS_MPZ_CASES_DIR ${CMAKE_CURRENT_BINARY_DIR}/mpz/gen)
set(KS_MPZ_CASES ${KS_MPZ_CASES_DIR}/mpz_cases.generated.h)
add_custom_command(
  OUTPUT ${KS_MPZ_CASES}
  COMMAND ${Python3_EXECUTABLE} ${KS_ROOT}/tools/gen_int_cases.py --kind mpz --seed 1606 --out ${KS_MPZ_CASES}
  DEPENDS ${KS_ROOT}/tools/gen_int_cases.py
  COMMENT "Generating the big-integer test cases"
  VERBATIM)
add_custom_target(test_mpz_gen DEPENDS ${KS_MPZ_CASES})
add_dependencies(test_mpz test_mpz_gen)
target_include_directories(test_mpz PRIVATE ${KS_MPZ_CASES_DIR})
