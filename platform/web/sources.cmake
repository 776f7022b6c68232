# The page's sources, named one by one. Debian's emscripten cannot fetch its
# zlib port and has no libarchive or Nettle, so the page has files of its own
# in their place (cmake/Web.cmake links them with the core, the image library
# and the emulated PC); then the page's own machine.
get_filename_component(_ksconv_web_dir "${CMAKE_CURRENT_LIST_DIR}" ABSOLUTE)

# MAME tracks and zip members inflated by the browser's DecompressionStream, a
# zip directory reader, a portable SHA-256, and the refusal of SQLite .flux
# files.
set(KSCONV_WEB_LIBRARY_SOURCES
    ${_ksconv_web_dir}/browser_inflate.cpp
    ${_ksconv_web_dir}/track_inflater_web.cpp
    ${_ksconv_web_dir}/zip_archive_web.cpp
    ${_ksconv_web_dir}/fluxengine_database_web.cpp
    ${_ksconv_web_dir}/portable_sha256.cpp
    ${_ksconv_web_dir}/sha256_portable.cpp)
# The page's own machine: its keyboard, screen and bridge to the page, and
# the flux reader reached through Web Serial.
set(KSCONV_WEB_MACHINE_SOURCES
    ${_ksconv_web_dir}/main.cpp
    ${_ksconv_web_dir}/page_bridge.cpp
    ${_ksconv_web_dir}/web_pc.cpp
    ${_ksconv_web_dir}/web_device.cpp
    ${_ksconv_web_dir}/web_serial.cpp)
# The page itself, written by hand and copied as it stands.
set(KSCONV_WEB_PAGE_FILES index.html page.js page.css pc_worker.js service_worker.js
    flux_reader.js serial_proxy.js manifest.webmanifest icon.svg)
