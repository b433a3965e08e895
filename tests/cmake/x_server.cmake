# The X server that headless.sh starts stays up, as it was, between the clients of a test.
add_test(NAME headless_x_server_outlives_its_clients
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/integration/headless.sh
                 bash ${CMAKE_CURRENT_SOURCE_DIR}/integration/x_server_outlives_clients.sh)
set_tests_properties(headless_x_server_outlives_its_clients PROPERTIES TIMEOUT 180)
