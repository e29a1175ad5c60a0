# Access by effect end to end: every entry point as the query-only user and as the administrator.
ksh_add_e2e_suite(e2e.access test_access.py)
