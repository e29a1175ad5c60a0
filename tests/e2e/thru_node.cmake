# The thru-node of agent requests: kept in the hub cache until node status changes.
set(thru_node_cases resolver_asked_once_until_node_status_changes switched_agent_is_followed_at_once)
foreach(case ${thru_node_cases})
  add_test(NAME e2e.thru_node.${case}
           COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/test_thru_node.py
                   $<TARGET_FILE:hub-server> ${case})
  set_tests_properties(e2e.thru_node.${case} PROPERTIES TIMEOUT 120)
endforeach()
