# Recording from a real sound server: a private headless PulseAudio started by the wrapper.
add_executable(recorder_pulse_test ${CMAKE_CURRENT_SOURCE_DIR}/integration/recorder_pulse_test.cpp)
target_link_libraries(recorder_pulse_test PRIVATE wendrix_core GTest::gtest GTest::gtest_main)
add_test(NAME recorder_pulse
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/integration/with_pulse.sh
                 $<TARGET_FILE:recorder_pulse_test>)
set_tests_properties(recorder_pulse PROPERTIES TIMEOUT 120)
