# A second launch of the real binary under Xvfb and a private D-Bus session, with a
# StatusNotifierWatcher of the test's own.
wendrix_integration_test(NAME second_launch_under_xvfb WRAPPER headless.sh
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/second_launch_test.cpp
  ENVIRONMENT "WENDRIX_BIN=$<TARGET_FILE:wendrix>")
