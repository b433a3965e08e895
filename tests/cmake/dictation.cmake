# One dictation through the real binary, as a user makes it, its notifications read from dunst.
wendrix_dictation_test(NAME dictation_end_to_end SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/integration/dictation_e2e_test.cpp DUNST)
