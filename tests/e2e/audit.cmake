# The audit trail end to end: one row for every kind of change and refusal, read by the Update
# list only, never changed by a client, and old rows expired after KSH_AUDIT_DAYS.
ksh_add_e2e_suite(e2e.audit test_audit.py TIMEOUT 180)
