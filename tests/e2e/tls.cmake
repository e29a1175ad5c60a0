# TLS end to end, with a CA and certificates the test makes with openssl: the clients (hubcmd,
# CT_Redirect's SOAP client, mail) verify their peers.
set(tls_client_cases hubcmd_verifies_the_server redirect_to_tls_peer mail_over_tls)
foreach(case ${tls_client_cases})
  add_test(NAME e2e.tls_clients.${case}
           COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/test_tls_clients.py
                   $<TARGET_FILE:hub-server> ${case})
  set_tests_properties(e2e.tls_clients.${case} PROPERTIES TIMEOUT 120)
endforeach()

# HTTPS on the front: pages and requests, refusals at start, hubcmd, redirects between TLS
# servers, certificate reload on SIGHUP, the demo's own certificate.
set(tls_front_cases https_pages_and_requests refuses_what_it_cannot_serve hubcmd_over_https
    redirect_between_tls_servers sighup_reloads_certificate demo_makes_and_keeps_its_certificate)
foreach(case ${tls_front_cases})
  add_test(NAME e2e.tls_front.${case}
           COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/test_tls_front.py
                   $<TARGET_FILE:hub-server> ${case})
  set_tests_properties(e2e.tls_front.${case} PROPERTIES TIMEOUT 120)
endforeach()
