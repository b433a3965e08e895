# The real binary's tray item on a private session bus under Xvfb; the test starts its own
# StatusNotifierWatcher once the app is up.
wendrix_integration_test(NAME tray_sni_under_xvfb WRAPPER headless.sh
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/tray_sni_test.cpp
  ENVIRONMENT "WENDRIX_BIN=$<TARGET_FILE:wendrix>")
