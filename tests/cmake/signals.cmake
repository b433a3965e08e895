# SIGTERM, SIGINT and SIGHUP take the Quit path: the shell's run under Xvfb, and the real binary
# signalled during and just after a dictation's typing (X server, D-Bus session, an unlocked
# keyring, PulseAudio with "Test Mic").
wendrix_integration_test(NAME shell_signals_under_xvfb WRAPPER headless.sh
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/shell_signals_test.cpp)
if(NOT TARGET PkgConfig::HTTPLIB)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
add_executable(quit_signals_test ${CMAKE_CURRENT_SOURCE_DIR}/integration/quit_signals_test.cpp)
target_link_libraries(quit_signals_test PRIVATE wendrix_linux PkgConfig::DESKTOP_DEPS PkgConfig::HTTPLIB
                      GTest::gtest GTest::gtest_main)
add_test(NAME quit_signals_end_to_end
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/integration/headless.sh
                 bash ${CMAKE_CURRENT_SOURCE_DIR}/integration/with_keyring.sh
                 bash ${CMAKE_CURRENT_SOURCE_DIR}/integration/with_pulse.sh $<TARGET_FILE:quit_signals_test>)
set_tests_properties(quit_signals_end_to_end PROPERTIES TIMEOUT 420 ENVIRONMENT
  "WENDRIX_BIN=$<TARGET_FILE:wendrix>;WENDRIX_TYPING_TARGET=${CMAKE_CURRENT_SOURCE_DIR}/integration/typing_target.py")
