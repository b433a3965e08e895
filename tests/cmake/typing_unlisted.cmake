# Windows that do not list the ping (a real xterm running a command among them): sent no
# WM_PROTOCOLS message, they get the exact text and stay open.
wendrix_integration_test(NAME typing_unlisted_under_xvfb WRAPPER headless.sh TIMEOUT 400
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/typing_unlisted_test.cpp)

# A dictation into a real xterm through the real binary.
wendrix_dictation_test(NAME dictation_into_xterm SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/integration/dictation_xterm_test.cpp)
