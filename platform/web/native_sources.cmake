# The page's own zip reader and inflater bridge, with zlib standing in for the
# browser's DecompressionStream: built natively, with the image library, for
# the tests, the fuzzers and the benchmarks.
get_filename_component(_ksconv_web_dir "${CMAKE_CURRENT_LIST_DIR}" ABSOLUTE)

set(KSCONV_WEB_NATIVE_SOURCES
    ${_ksconv_web_dir}/zip_archive_web.cpp ${_ksconv_web_dir}/track_inflater_web.cpp
    ${_ksconv_web_dir}/browser_inflate_zlib.cpp ${_ksconv_web_dir}/fluxengine_database_web.cpp)
