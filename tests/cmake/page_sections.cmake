# The page's sections in the real window: a private PulseAudio for the microphone list, then an
# X server of its own for the window and real key events, with an unlocked keyring so that no
# keyring prompt takes the keyboard.
add_test(NAME page_sections_window
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/integration/with_pulse.sh
                 bash ${CMAKE_CURRENT_SOURCE_DIR}/integration/headless.sh
                 bash ${CMAKE_CURRENT_SOURCE_DIR}/integration/with_keyring.sh /usr/bin/python3
                 ${CMAKE_CURRENT_SOURCE_DIR}/integration/page_sections_window_test.py)
set_tests_properties(page_sections_window PROPERTIES TIMEOUT 180
                     ENVIRONMENT "WENDRIX_BIN=$<TARGET_FILE:wendrix>;WENDRIX_USER_KEYS=$<TARGET_FILE:user_keys>")
