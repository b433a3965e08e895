# The settings page: its logic in Node, its behaviour in Debian's Chromium against the built
# files with the bridge mocked, and the real window read through its accessibility tree.
find_program(NODE node REQUIRED)
add_test(NAME page_logic COMMAND ${NODE} --test test/logic/
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
add_test(NAME page_in_chromium COMMAND ${NODE} --test --test-concurrency=1 test/browser/
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
set_tests_properties(page_in_chromium PROPERTIES TIMEOUT 600 ENVIRONMENT "WENDRIX_PAGE_DIR=${PAGE_DIR}")
add_test(NAME page_window_under_xvfb
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/integration/headless.sh /usr/bin/python3
                 ${CMAKE_CURRENT_SOURCE_DIR}/integration/page_window_test.py)
set_tests_properties(page_window_under_xvfb PROPERTIES TIMEOUT 180
                     ENVIRONMENT "WENDRIX_BIN=$<TARGET_FILE:wendrix>")
# The page from the X server's keyboard: the hotkey field on a us,ru keymap, focus rings.
add_test(NAME page_window_keyboard
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/integration/headless.sh /usr/bin/python3
                 ${CMAKE_CURRENT_SOURCE_DIR}/integration/page_window_keyboard_test.py)
set_tests_properties(page_window_keyboard PROPERTIES TIMEOUT 180
                     ENVIRONMENT "WENDRIX_BIN=$<TARGET_FILE:wendrix>")
