# Faults a client could reach over the network without logging on, and secrets kept out of the
# trace: each case starts its own demo hub and checks that it answers and stays up.
ksh_add_e2e_suite(e2e.network_faults test_network_faults.py)
