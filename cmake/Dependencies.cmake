# Every library the core and the programs use comes from Debian packages (scripts/bootstrap).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
# libcurl: the programs load it at their first network request (CurlLibrary) and take only its header
# from here; the unit tests link it to check the URL parser against its own.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET libcrypto libssl)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
# GIO (brought by libsecret) also reads the desktop session's idle time over D-Bus.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(XSS REQUIRED IMPORTED_TARGET x11 xscrnsaver)

find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(vintrel_asio INTERFACE)
target_include_directories(vintrel_asio SYSTEM INTERFACE "${ASIO_INCLUDE_DIR}")
target_compile_definitions(vintrel_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
