# Typing into a focused GTK window of the test's own under Xvfb, through the real XTest keyboard.
wendrix_integration_test(NAME typing_under_xvfb WRAPPER headless.sh
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/typing_xtest_test.cpp
  ENVIRONMENT "WENDRIX_TYPING_TARGET=${CMAKE_CURRENT_SOURCE_DIR}/integration/typing_target.py")
