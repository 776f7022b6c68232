# The core's catalogue, dialogue and driver: its sources, named one by one.
# cmake/CoreSources.cmake gathers the core's four folders.
get_filename_component(_ksconv_conversion_dir "${CMAKE_CURRENT_LIST_DIR}" ABSOLUTE)
set(KSCONV_CONVERSION_SOURCES
    ${_ksconv_conversion_dir}/catalogue.cpp
    ${_ksconv_conversion_dir}/dialogue.cpp
    ${_ksconv_conversion_dir}/driver.cpp)
