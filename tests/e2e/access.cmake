# Access by effect end to end: every entry point as the query-only user and as the administrator.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(access_cases entry_points_by_effect persisted_request_needs_its_log_on
    persisted_requests_per_user_quota export_never_replaces_server_files fan_out_ends_in_one_fault
    fan_out_stops_when_the_client_goes sigterm_during_fan_out_exits_promptly hub_list_page_edits
    failed_log_ons_are_slowed_down reads_leave_the_catalog_as_it_was)
foreach(case ${access_cases})
  add_test(NAME e2e.access.${case}
           COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/test_access.py
                   $<TARGET_FILE:hub-server> ${case})
  set_tests_properties(e2e.access.${case} PROPERTIES TIMEOUT 120)
endforeach()
