# The real binary started under its own X server and D-Bus session.
wendrix_integration_test(NAME startup_under_xvfb WRAPPER headless.sh
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/startup_test.cpp
  ENVIRONMENT "WENDRIX_BIN=$<TARGET_FILE:wendrix>")
# The same, started on damaged settings files.
wendrix_integration_test(NAME damaged_settings_under_xvfb WRAPPER headless.sh
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/damaged_settings_test.cpp
  TIMEOUT 300
  ENVIRONMENT "WENDRIX_BIN=$<TARGET_FILE:wendrix>")
