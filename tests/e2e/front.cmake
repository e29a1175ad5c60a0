# The HTTP front end to end: slow and idle clients, deadlines, many connections, the connection
# limit, strict framing, size limits, the stop with open connections, the idle time, the open-file
# limit.
set(front_cases slow_and_idle_clients_lock_nobody_out header_deadline_answers_408
    body_deadline_closes_a_trickling_post two_thousand_kept_alive_connections
    connection_past_the_limit_alone_refused framing_faults_get_one_400_and_the_close
    limits_at_the_documented_values sigterm_with_a_thousand_connections_exits_0
    idle_kept_alive_connection_closed open_file_limit_said_when_short)
foreach(case ${front_cases})
  add_test(NAME e2e.front.${case}
           COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/front_test.py
                   $<TARGET_FILE:hub-server> ${case})
  set_tests_properties(e2e.front.${case} PROPERTIES TIMEOUT 120)
endforeach()
