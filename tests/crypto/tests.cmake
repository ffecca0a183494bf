# The cryptographic modules checked against real peers: Debian's openssl
# for aesio, CPython's hashlib for hashlib, openssl and curl for ssl.
add_test(NAME crypto/aes_openssl
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/aes_openssl.py $<TARGET_FILE:kestrun-sim>)
set_tests_properties(crypto/aes_openssl PROPERTIES ENVIRONMENT "${KS_TEST_ENV}" TIMEOUT 300)
# hashlib against CPython's hashlib on lengths around the block size.
add_test(NAME crypto/hashlib_cpython
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/hashlib_cpython.py $<TARGET_FILE:kestrun-sim>)
set_tests_properties(crypto/hashlib_cpython PROPERTIES ENVIRONMENT "${KS_TEST_ENV}" TIMEOUT 300)
# ssl against openssl s_server, s_client and curl over loopback, through a
# relay socket the test carries (tests/crypto/tls_peers.py says how).
add_test(NAME crypto/tls_peers
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/tls_peers.py $<TARGET_FILE:kestrun-sim>)
set_tests_properties(crypto/tls_peers PROPERTIES ENVIRONMENT "${KS_TEST_ENV}" TIMEOUT 600)
# ssl over the board's own socketpool sockets against openssl and curl.
add_test(NAME crypto/tls_sockets
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/tls_sockets.py $<TARGET_FILE:kestrun-sim>)
set_tests_properties(crypto/tls_sockets PROPERTIES ENVIRONMENT "${KS_TEST_ENV}" TIMEOUT 600)
# Ctrl-C during TLS handshakes and TLS sockets left open across a reload, on the booted board's console.
add_test(NAME crypto/tls_interrupt
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/tls_interrupt_pty_test.py $<TARGET_FILE:kestrun-sim>)
set_tests_properties(crypto/tls_interrupt PROPERTIES ENVIRONMENT "${KS_TEST_ENV}" TIMEOUT 300)
