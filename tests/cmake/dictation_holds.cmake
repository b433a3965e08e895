# Holds of the hotkey while an answer is typed: one recording each; XTest's never.
wendrix_dictation_test(NAME dictation_hotkey_holds SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/integration/dictation_holds_test.cpp)
