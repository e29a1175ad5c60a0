# The end-to-end suites of data requests, state-changing methods and meta requests once more with
# the hub's store on PostgreSQL: a throwaway cluster (tests/support/pg_cluster.py) is started
# before them and removed after them, and every demo hub gets a database of its own on it.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
if(EXISTS /usr/lib/postgresql/15/bin/initdb)
  set(pg_cluster_folder ${CMAKE_BINARY_DIR}/pg-test-cluster)
  set(pg_cluster_script ${CMAKE_SOURCE_DIR}/tests/support/pg_cluster.py)
  add_test(NAME pg.cluster.start COMMAND Python3::Interpreter ${pg_cluster_script} start
                                         ${pg_cluster_folder})
  add_test(NAME pg.cluster.stop COMMAND Python3::Interpreter ${pg_cluster_script} stop
                                        ${pg_cluster_folder})
  set_tests_properties(pg.cluster.start PROPERTIES FIXTURES_SETUP pg_cluster TIMEOUT 120)
  set_tests_properties(pg.cluster.stop PROPERTIES FIXTURES_CLEANUP pg_cluster TIMEOUT 120)

  # suite name, script, cases
  function(ksh_add_pg_suite suite script)
    foreach(case ${ARGN})
      add_test(NAME e2e.pg.${suite}.${case}
               COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/${script}
                       $<TARGET_FILE:hub-server> ${case})
      set_tests_properties(e2e.pg.${suite}.${case} PROPERTIES TIMEOUT 240
                           FIXTURES_REQUIRED pg_cluster
                           ENVIRONMENT KSH_TEST_PG_CLUSTER=${pg_cluster_folder})
    endforeach()
  endfunction()
  ksh_add_pg_suite(data_requests data_requests_test.py ${data_cases})
  ksh_add_pg_suite(methods test_methods.py ${methods_e2e_cases})
  ksh_add_pg_suite(meta test_meta.py ${meta_cases})
  # What only a database server's store does: kept across starts, versioned, shared by several
  # hub-servers, and gone for a while (that case runs a cluster of its own).
  ksh_add_pg_suite(store test_postgres.py demo_keeps_an_existing_database
                   newer_schema_is_refused two_hub_servers_share_the_hub
                   database_stop_and_start_under_load a_wait_for_rows_has_a_deadline)
endif()
