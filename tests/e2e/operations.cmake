# What the administrators' monitoring reads, end to end: the metrics page through a real
# text-format parser while requests move its counters, the health check, the switch. Run with
# Debian's python, which carries prometheus_client.
find_program(KSH_DEBIAN_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
ksh_add_e2e_suite(e2e.operations test_operations.py INTERPRETER ${KSH_DEBIAN_PYTHON})
# A data server that hangs: the hub's store on a PostgreSQL cluster of the case's own, stopped.
set_tests_properties(e2e.operations.health_when_the_data_server_hangs PROPERTIES TIMEOUT 240)
if(NOT EXISTS /usr/lib/postgresql/15/bin/initdb)
  set_tests_properties(e2e.operations.health_when_the_data_server_hangs PROPERTIES DISABLED TRUE)
endif()
