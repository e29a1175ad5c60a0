# Faults a client could reach over the network without logging on, and secrets kept out of the
# trace: each case starts its own demo hub and checks that it answers and stays up.
set(network_fault_cases oversized_names_keep_the_server_up malformed_escapes_are_literal
    persisted_status_methods_answer redirect_copies_peer_replies
    echoed_values_stay_xml passwords_never_traced env_file_reaches_the_data_server)
foreach(case ${network_fault_cases})
  add_test(NAME e2e.network_faults.${case}
           COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/test_network_faults.py
                   $<TARGET_FILE:hub-server> ${case})
  set_tests_properties(e2e.network_faults.${case} PROPERTIES TIMEOUT 120)
endforeach()
