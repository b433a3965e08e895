# One dictation through the real binary: Xvfb, a D-Bus session, a headless PulseAudio with
# "Test Mic", an unlocked keyring, dunst, and a focused window of the test's own that reports what it receives.
if(NOT TARGET PkgConfig::HTTPLIB)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
add_executable(dictation_e2e_test ${CMAKE_CURRENT_SOURCE_DIR}/integration/dictation_e2e_test.cpp)
target_link_libraries(dictation_e2e_test PRIVATE wendrix_linux PkgConfig::DESKTOP_DEPS PkgConfig::HTTPLIB
                      GTest::gtest GTest::gtest_main)
add_test(NAME dictation_end_to_end
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/integration/headless.sh
                 bash ${CMAKE_CURRENT_SOURCE_DIR}/integration/with_keyring.sh
                 bash ${CMAKE_CURRENT_SOURCE_DIR}/integration/with_pulse.sh
                 bash ${CMAKE_CURRENT_SOURCE_DIR}/integration/with_dunst.sh $<TARGET_FILE:dictation_e2e_test>)
set_tests_properties(dictation_end_to_end PROPERTIES TIMEOUT 420 ENVIRONMENT
  "WENDRIX_BIN=$<TARGET_FILE:wendrix>;WENDRIX_TYPING_TARGET=${CMAKE_CURRENT_SOURCE_DIR}/integration/typing_target.py")
