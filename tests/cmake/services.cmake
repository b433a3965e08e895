# Platform services against real servers: the Secret Service (gnome-keyring), notification
# servers (dunst and one of the test's own) and X servers with and without XTEST. Each group
# runs under tests/integration/services.sh, which starts what it needs.
add_executable(wendrix_services_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/integration/services_credentials_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/integration/services_notifier_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/integration/services_accessibility_test.cpp)
if(NOT TARGET PkgConfig::HTTPLIB)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
target_link_libraries(wendrix_services_tests PRIVATE wendrix_linux PkgConfig::DESKTOP_DEPS PkgConfig::HTTPLIB
                      GTest::gtest GTest::gtest_main)
foreach(group credentials credentials_no_service credentials_silent credentials_refusing credentials_locked
              credentials_keeping credentials_disk
              notifier notifier_dunst accessibility)
  add_test(NAME services_${group}
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/integration/services.sh ${group}
                   $<TARGET_FILE:wendrix_services_tests>)
  # 77: the system cannot give the group what it needs (no user namespaces for the mounts).
  set_tests_properties(services_${group} PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
endforeach()
