# The real binary's tray item on a private session bus under Xvfb; the test starts its own
# StatusNotifierWatcher once the app is up.
wendrix_integration_test(NAME tray_sni_under_xvfb WRAPPER headless.sh
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/tray_sni_test.cpp
  ENVIRONMENT "WENDRIX_BIN=$<TARGET_FILE:wendrix>")

# No watcher: the GtkStatusIcon stand-in inside trayer, an XEmbed system tray, clicked with XTest.
wendrix_integration_test(NAME tray_fallback_under_xvfb WRAPPER headless.sh
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/tray_fallback_test.cpp
  ENVIRONMENT "WENDRIX_BIN=$<TARGET_FILE:wendrix>")
