# TLS end to end, with a CA and certificates the test makes with openssl: the clients (hubcmd,
# CT_Redirect's SOAP client, mail) verify their peers.
set(tls_client_cases hubcmd_verifies_the_server redirect_to_tls_peer mail_over_tls)
foreach(case ${tls_client_cases})
  add_test(NAME e2e.tls_clients.${case}
           COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/test_tls_clients.py
                   $<TARGET_FILE:hub-server> ${case})
  set_tests_properties(e2e.tls_clients.${case} PROPERTIES TIMEOUT 120)
endforeach()
