# End-to-end tests of the service description and a SOAP toolkit (python zeep) using it. They
# run under Debian's python, which carries zeep and lxml.
find_program(KSH_DEBIAN_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
set(contract_cases description_served_with_the_request_address
    description_is_schema_that_replies_follow zeep_reads_rows zeep_raises_an_alert
    zeep_faults_carry_the_fault_string required_elements_match_the_server_checks)
foreach(case ${contract_cases})
  add_test(NAME e2e.contract.${case}
           COMMAND ${KSH_DEBIAN_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/test_contract.py
                   $<TARGET_FILE:hub-server> ${case})
  set_tests_properties(e2e.contract.${case} PROPERTIES TIMEOUT 120)
endforeach()
