# The web-services server front: start and stop, hub file, service binding, file server and the
# query-string pages. Included from server/CMakeLists.txt.
target_sources(ksh PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/file_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hosting_services.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hub_list_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hub_list_pages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hub_logon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/login_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pending_requests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/query_dispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_start.cpp
  ${CMAKE_CURRENT_LIST_DIR}/service_binding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/startup_steps.cpp)
