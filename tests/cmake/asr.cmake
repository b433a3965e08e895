# The fake speech services of the recognition tests are cpp-httplib servers (Debian ships the
# library compiled, not header-only).
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(wendrix_unit_tests PRIVATE PkgConfig::HTTPLIB)
