# SIGTERM, SIGINT and SIGHUP take the Quit path: the shell's run under Xvfb, and the real binary
# signalled during and just after a dictation's typing (X server, D-Bus session, an unlocked
# keyring, PulseAudio with "Test Mic").
wendrix_integration_test(NAME shell_signals_under_xvfb WRAPPER headless.sh
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/shell_signals_test.cpp)
wendrix_dictation_test(NAME quit_signals_end_to_end SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/integration/quit_signals_test.cpp)
