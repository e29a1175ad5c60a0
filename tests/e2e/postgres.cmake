# The end-to-end suites of data requests, state-changing methods and meta requests once more with
# the hub's store on PostgreSQL: a throwaway cluster (tests/support/pg_cluster.py) is started
# before them and removed after them, and every demo hub gets a database of its own on it.
if(EXISTS /usr/lib/postgresql/15/bin/initdb)
  set(pg_cluster_folder ${CMAKE_BINARY_DIR}/pg-test-cluster)
  set(pg_cluster_script ${CMAKE_SOURCE_DIR}/tests/support/pg_cluster.py)
  add_test(NAME pg.cluster.start COMMAND Python3::Interpreter ${pg_cluster_script} start
                                         ${pg_cluster_folder})
  add_test(NAME pg.cluster.stop COMMAND Python3::Interpreter ${pg_cluster_script} stop
                                        ${pg_cluster_folder})
  set_tests_properties(pg.cluster.start PROPERTIES FIXTURES_SETUP pg_cluster TIMEOUT 120)
  set_tests_properties(pg.cluster.stop PROPERTIES FIXTURES_CLEANUP pg_cluster TIMEOUT 120)

  set(pg_suite TIMEOUT 240 PROPERTIES FIXTURES_REQUIRED pg_cluster
               ENVIRONMENT KSH_TEST_PG_CLUSTER=${pg_cluster_folder})
  ksh_add_e2e_suite(e2e.pg.data_requests data_requests_test.py ${pg_suite})
  ksh_add_e2e_suite(e2e.pg.methods test_methods.py ${pg_suite})
  ksh_add_e2e_suite(e2e.pg.meta test_meta.py ${pg_suite})
  ksh_add_e2e_suite(e2e.pg.audit test_audit.py ${pg_suite})
  # What only a database server's store does: kept across starts, versioned, shared by several
  # hub-servers, and gone for a while (that case runs a cluster of its own).
  ksh_add_e2e_suite(e2e.pg.store test_postgres.py ${pg_suite})
  # Long cases start first, so that they do not end the run alone.
  set_tests_properties(e2e.pg.store.database_stop_and_start_under_load
                       e2e.pg.store.two_hub_servers_share_the_hub PROPERTIES COST 100)
else()
  message(WARNING "PostgreSQL 15 (postgresql-15) is not installed: its end-to-end tests are left out; scripts/setup installs it")
endif()
