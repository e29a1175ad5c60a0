# End-to-end tests of the state-changing CT methods, each on its own demo hub server.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(methods_e2e_cases alert_raised_on_demo1 alert_from_unknown_node_reports_through_the_hub
    alert_with_attributes_is_a_predicate acknowledge_reset_resurface
    acknowledge_expiry_raises_again deactivate_and_activate_on_a_node console_message_logged
    threshold_override_in_each_form each_check_with_its_fault injection_through_each_value
    query_only_user_refused)
foreach(case ${methods_e2e_cases})
  add_test(NAME e2e.methods.${case}
           COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/test_methods.py
                   $<TARGET_FILE:hub-server> ${case})
  set_tests_properties(e2e.methods.${case} PROPERTIES TIMEOUT 120)
endforeach()
