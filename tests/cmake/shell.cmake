# The shell's window, page scheme and command bridge in a real WebKit view under Xvfb.
wendrix_integration_test(NAME shell_bridge_under_xvfb WRAPPER headless.sh
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/shell_bridge_test.cpp)
