# Meta requests end to end: assembled documents, style sheets, redirect, execute, affinity, mail,
# export to files and the warehouse, and their refusals.
ksh_add_e2e_suite(e2e.meta test_meta.py)
