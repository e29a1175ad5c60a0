# The thru-node of agent requests: kept in the hub cache until node status changes.
ksh_add_e2e_suite(e2e.thru_node test_thru_node.py)
