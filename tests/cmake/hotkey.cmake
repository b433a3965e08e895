# The X11 global shortcut service: key grabs and key events against a real X server.
wendrix_integration_test(NAME shortcuts_x11 WRAPPER headless.sh TIMEOUT 60
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/shortcuts_x11_test.cpp)
