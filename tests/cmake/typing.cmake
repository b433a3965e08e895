# Typing into a focused GTK window of the test's own under Xvfb, through the real XTest keyboard.
wendrix_integration_test(NAME typing_under_xvfb WRAPPER headless.sh TIMEOUT 400
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/typing_xtest_test.cpp
  ENVIRONMENT "WENDRIX_TYPING_TARGET=${CMAKE_CURRENT_SOURCE_DIR}/integration/typing_target.py")

# A typing process for a test to kill mid-text.
add_executable(type_text ${CMAKE_CURRENT_SOURCE_DIR}/support/type_text_main.cpp)
target_link_libraries(type_text PRIVATE wendrix_linux PkgConfig::DESKTOP_DEPS)

# Windows that answer pings as each toolkit does, or never, stall, go away or lose the focus;
# a person's keys mid-text; a typing process killed mid-text.
wendrix_integration_test(NAME typing_windows_under_xvfb WRAPPER headless.sh TIMEOUT 400
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/typing_windows_test.cpp
  ENVIRONMENT "WENDRIX_TYPING_TARGET=${CMAKE_CURRENT_SOURCE_DIR}/integration/typing_target.py;WENDRIX_TYPE_TEXT=$<TARGET_FILE:type_text>")

# The spare key codes bound and emptied in one mapping request each, the keyboard's own keys left
# as they were, on several layouts.
wendrix_integration_test(NAME typing_mapping_under_xvfb WRAPPER headless.sh TIMEOUT 400
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/typing_mapping_test.cpp
  ENVIRONMENT "WENDRIX_TYPING_TARGET=${CMAKE_CURRENT_SOURCE_DIR}/integration/typing_target.py")
