# End-to-end runs of the bulk policy export through hub-server --demo and hubcmd; skipped (77)
# while the programs are not built or the server cannot answer the client SQL request.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME e2e_bulkexport
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/test_bulkexport.py
                   --bin ${CMAKE_BINARY_DIR}/bin)
  set_tests_properties(e2e_bulkexport PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
endif()
