# The HTTP front end to end: slow and idle clients, deadlines, many connections, the connection
# limit, strict framing, size limits, the stop with open connections, the idle time, the open-file
# limit.
ksh_add_e2e_suite(e2e.front front_test.py)
# Long cases start first, so that they do not end the run alone.
set_tests_properties(e2e.front.two_thousand_kept_alive_connections PROPERTIES COST 100)
