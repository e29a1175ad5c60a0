# End-to-end runs of the bulk policy export through hub-server --demo and hubcmd.
add_test(NAME e2e_bulkexport
         COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/test_bulkexport.py
                 --bin ${CMAKE_BINARY_DIR}/bin)
set_tests_properties(e2e_bulkexport PROPERTIES TIMEOUT 600 COST 100)
