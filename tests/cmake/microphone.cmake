# Recording from a real sound server: a private headless PulseAudio started by the wrapper.
wendrix_integration_test(NAME recorder_pulse WRAPPER with_pulse.sh TIMEOUT 120
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/integration/recorder_pulse_test.cpp)
