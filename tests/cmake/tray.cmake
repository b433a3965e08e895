# The real binary's tray item on a private session bus with a StatusNotifierWatcher, under Xvfb.
add_executable(tray_sni_test ${CMAKE_CURRENT_SOURCE_DIR}/integration/tray_sni_test.cpp)
target_link_libraries(tray_sni_test PRIVATE wendrix_linux PkgConfig::DESKTOP_DEPS GTest::gtest GTest::gtest_main)
add_test(NAME tray_sni_under_xvfb
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/integration/headless.sh
                 bash ${CMAKE_CURRENT_SOURCE_DIR}/integration/with_watcher.sh $<TARGET_FILE:tray_sni_test>)
set_tests_properties(tray_sni_under_xvfb PROPERTIES TIMEOUT 180 ENVIRONMENT "WENDRIX_BIN=$<TARGET_FILE:wendrix>")
