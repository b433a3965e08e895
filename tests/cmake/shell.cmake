# The shell's window, page scheme and command bridge in a real WebKit view under Xvfb.
add_executable(shell_bridge_test ${CMAKE_CURRENT_SOURCE_DIR}/integration/shell_bridge_test.cpp)
target_link_libraries(shell_bridge_test PRIVATE wendrix_core GTest::gtest GTest::gtest_main)
add_test(NAME shell_bridge_under_xvfb
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/integration/shell_xvfb.sh
                 $<TARGET_FILE:shell_bridge_test>)
set_tests_properties(shell_bridge_under_xvfb PROPERTIES TIMEOUT 180)
