# What the administrators' monitoring reads, end to end: the metrics page through a real
# text-format parser while requests move its counters, the health check, the switch.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(operations_cases page_parses_in_the_standard_form counters_move_with_requests
    refused_connections_are_counted label_values_stay_bounded health_follows_the_data_server
    metrics_off_by_setting)
foreach(case ${operations_cases})
  add_test(NAME e2e.operations.${case}
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/test_operations.py
                   $<TARGET_FILE:hub-server> ${case})
  set_tests_properties(e2e.operations.${case} PROPERTIES TIMEOUT 120)
endforeach()
# A data server that hangs: the hub's store on a PostgreSQL cluster of the case's own, stopped.
if(EXISTS /usr/lib/postgresql/15/bin/initdb)
  add_test(NAME e2e.operations.health_when_the_data_server_hangs
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/test_operations.py
                   $<TARGET_FILE:hub-server> health_when_the_data_server_hangs)
  set_tests_properties(e2e.operations.health_when_the_data_server_hangs PROPERTIES TIMEOUT 240)
endif()
