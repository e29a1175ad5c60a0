# The audit trail end to end: one row for every kind of change and refusal, read by the Update
# list only, never changed by a client, and old rows expired after KSH_AUDIT_DAYS.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(audit_cases each_change_leaves_one_row only_the_update_list_reads_the_trail old_rows_expire)
foreach(case ${audit_cases})
  add_test(NAME e2e.audit.${case}
           COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/test_audit.py
                   $<TARGET_FILE:hub-server> ${case})
  set_tests_properties(e2e.audit.${case} PROPERTIES TIMEOUT 180)
endforeach()
