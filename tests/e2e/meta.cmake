# Meta requests end to end: assembled documents, style sheets, redirect, execute, affinity, mail,
# export to files and the warehouse, and their refusals.
set(meta_cases assembled_document style_sheet_to_html redirect_allowed_and_refused
    execute_file_and_nesting_bound affinity_lookups email_to_local_sink export_file_and_date_names
    export_to_warehouse_read_back file_name_refusals meta_needs_credentials)
foreach(case ${meta_cases})
  add_test(NAME e2e.meta.${case}
           COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/test_meta.py
                   $<TARGET_FILE:hub-server> ${case})
  set_tests_properties(e2e.meta.${case} PROPERTIES TIMEOUT 120)
endforeach()
