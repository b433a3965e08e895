# Keys as a person's keyboard sends them, for the tests that drive the app from scripts.
add_executable(user_keys ${CMAKE_CURRENT_SOURCE_DIR}/support/user_keys_main.cpp)
target_link_libraries(user_keys PRIVATE wendrix_linux PkgConfig::DESKTOP_DEPS)

# The X11 global shortcut service: key grabs and key events against a real X server.
wendrix_integration_test(NAME shortcuts_x11 WRAPPER headless.sh TIMEOUT 60
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/shortcuts_x11_test.cpp)
