# TLS end to end, with a CA and certificates the test makes with openssl: the clients (hubcmd,
# CT_Redirect's SOAP client, mail) verify their peers.
ksh_add_e2e_suite(e2e.tls_clients test_tls_clients.py)
# HTTPS on the front: pages and requests, refusals at start, hubcmd, redirects between TLS
# servers, certificate reload on SIGHUP, the demo's own certificate.
ksh_add_e2e_suite(e2e.tls_front test_tls_front.py)
