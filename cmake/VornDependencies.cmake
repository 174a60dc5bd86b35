# Libraries come from Debian packages (scripts/install-deps.sh). Heavy headers stay in .cpp files.
find_package(Threads REQUIRED)
find_package(GTest)
find_package(benchmark)
find_package(Boost 1.74 REQUIRED COMPONENTS system thread filesystem regex locale date_time iostreams)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(LibXml2 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(URIPARSER REQUIRED IMPORTED_TARGET liburiparser)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)

# SOCI core from Debian; the SQLite backend under it is our own (server/database).
find_path(SOCI_INCLUDE_DIR soci/soci.h)
find_library(SOCI_CORE_LIBRARY NAMES soci_core)
if(NOT SOCI_INCLUDE_DIR OR NOT SOCI_CORE_LIBRARY)
  message(FATAL_ERROR "SOCI core not found (libsoci-dev)")
endif()
add_library(vorn::soci_core UNKNOWN IMPORTED)
set_target_properties(vorn::soci_core PROPERTIES
  IMPORTED_LOCATION ${SOCI_CORE_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${SOCI_INCLUDE_DIR})
# The kit's log sinks (console, rotating file, standard error) write through spdlog.
find_package(spdlog REQUIRED)
# The playback stand-in reads media with libavformat and decodes a first frame with libavcodec.
pkg_check_modules(LIBAV REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswresample)
# The desktop's media controls and now-playing display speak D-Bus: sd-bus, behind platform/sessionbus.
pkg_check_modules(LIBSYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
