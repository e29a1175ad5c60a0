# End-to-end tests of the state-changing CT methods, each on its own demo hub server.
ksh_add_e2e_suite(e2e.methods test_methods.py)
