# The HTTP front end to end: slow and idle clients, deadlines, many connections, the connection
# limit, strict framing, size limits, the stop with open connections, the idle time, the open-file
# limit.
ksh_add_e2e_suite(e2e.front front_test.py)
