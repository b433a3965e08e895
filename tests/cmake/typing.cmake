# Typing into a focused GTK window of the test's own under Xvfb, through the real XTest keyboard.
wendrix_integration_test(NAME typing_under_xvfb WRAPPER headless.sh TIMEOUT 400
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/typing_xtest_test.cpp
  ENVIRONMENT "WENDRIX_TYPING_TARGET=${CMAKE_CURRENT_SOURCE_DIR}/integration/typing_target.py")

# A typing process for a test to kill mid-text.
add_executable(type_text ${CMAKE_CURRENT_SOURCE_DIR}/support/type_text_main.cpp)
target_link_libraries(type_text PRIVATE wendrix_linux PkgConfig::DESKTOP_DEPS)

# Windows that answer pings as each toolkit does, or never, stall, go away or lose the focus;
# a person's keys mid-text; a typing process killed mid-text.
wendrix_integration_test(NAME typing_windows_under_xvfb WRAPPER headless.sh TIMEOUT 900
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/typing_windows_test.cpp
  ENVIRONMENT "WENDRIX_TYPING_TARGET=${CMAKE_CURRENT_SOURCE_DIR}/integration/typing_target.py;WENDRIX_TYPE_TEXT=$<TARGET_FILE:type_text>")

# The spare key codes bound and emptied in one mapping request each, the keyboard's own keys left
# as they were, on several layouts.
wendrix_integration_test(NAME typing_mapping_under_xvfb WRAPPER headless.sh TIMEOUT 400
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/typing_mapping_test.cpp
  ENVIRONMENT "WENDRIX_TYPING_TARGET=${CMAKE_CURRENT_SOURCE_DIR}/integration/typing_target.py")

# A typing process that exits as its text ends, for a test to stop and continue.
add_executable(type_and_exit ${CMAKE_CURRENT_SOURCE_DIR}/support/type_and_exit_main.cpp)
target_link_libraries(type_and_exit PRIVATE wendrix_linux PkgConfig::DESKTOP_DEPS)

# A typing process stopped at random moments of a text while another client and the person's
# keyboard go on.
wendrix_integration_test(NAME typing_stopped_under_xvfb WRAPPER headless.sh TIMEOUT 900
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/typing_stopped_test.cpp
  ENVIRONMENT "WENDRIX_TYPE_AND_EXIT=$<TARGET_FILE:type_and_exit>")

# The window manager's own keys mid-text, with openbox managing the windows.
add_executable(typing_openbox_under_xvfb_test ${CMAKE_CURRENT_SOURCE_DIR}/integration/typing_openbox_test.cpp)
target_link_libraries(typing_openbox_under_xvfb_test PRIVATE wendrix_linux PkgConfig::DESKTOP_DEPS GTest::gtest GTest::gtest_main)
add_test(NAME typing_openbox_under_xvfb
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/integration/headless.sh
                 bash ${CMAKE_CURRENT_SOURCE_DIR}/integration/with_openbox.sh $<TARGET_FILE:typing_openbox_under_xvfb_test>)
set_tests_properties(typing_openbox_under_xvfb PROPERTIES TIMEOUT 300)
