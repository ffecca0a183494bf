# test_messages: the decoder against the firmware's catalogue, a test-only
# catalogue (test_catalogue.txt, generated with its own tables) and
# hand-assembled tables; plus the generator's own tests in Python.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
ks_test_suite(test_messages ${CMAKE_CURRENT_LIST_DIR} ${KS_ALL_LIBS})
set(KS_TEST_MSG_DIR ${CMAKE_CURRENT_BINARY_DIR}/messages/gen)
set(KS_TEST_MSG_HEADER ${KS_TEST_MSG_DIR}/test_messages.generated.h)
set(KS_TEST_MSG_STAMP ${CMAKE_CURRENT_BINARY_DIR}/messages/test_messages.stamp)
add_custom_command(
  OUTPUT ${KS_TEST_MSG_STAMP}
  BYPRODUCTS ${KS_TEST_MSG_HEADER}
  COMMAND ${Python3_EXECUTABLE} ${KS_ROOT}/tools/gen_messages.py --root ${KS_ROOT} --no-scan
          --messages ${CMAKE_CURRENT_LIST_DIR}/test_catalogue.txt
          --qstr-pools ${CMAKE_BINARY_DIR}/py/gen/qstrpools.generated.cpp
          --prefix om_test_message --header ${KS_TEST_MSG_HEADER}
  COMMAND ${CMAKE_COMMAND} -E touch ${KS_TEST_MSG_STAMP}
  DEPENDS ${KS_ROOT}/tools/gen_messages.py ${CMAKE_CURRENT_LIST_DIR}/test_catalogue.txt
          ${CMAKE_BINARY_DIR}/py/gen/qstrpools.generated.cpp
  COMMENT "Generating the test message catalogue"
  VERBATIM)
add_custom_target(test_messages_gen DEPENDS ${KS_TEST_MSG_STAMP})
add_dependencies(test_messages_gen ks_qstr_gen)
add_dependencies(test_messages test_messages_gen)
target_include_directories(test_messages PRIVATE ${KS_TEST_MSG_DIR})
add_test(NAME test_messages.generator
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/test_gen_messages.py)
set_tests_properties(test_messages.generator PROPERTIES TIMEOUT 120)
