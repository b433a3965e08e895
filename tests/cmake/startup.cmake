# The real binary started under its own X server and D-Bus session.
add_executable(wendrix_startup_test ${CMAKE_CURRENT_SOURCE_DIR}/integration/startup_test.cpp)
target_link_libraries(wendrix_startup_test PRIVATE wendrix_core GTest::gtest GTest::gtest_main)
add_test(NAME startup_under_xvfb
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/integration/headless.sh $<TARGET_FILE:wendrix_startup_test>)
set_tests_properties(startup_under_xvfb PROPERTIES
  ENVIRONMENT "WENDRIX_BIN=$<TARGET_FILE:wendrix>" TIMEOUT 180)
