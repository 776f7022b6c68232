# The core's scenery file writer: its sources, named one by one.
# cmake/CoreSources.cmake gathers the core's four folders.
get_filename_component(_ksconv_output_dir "${CMAKE_CURRENT_LIST_DIR}" ABSOLUTE)
set(KSCONV_OUTPUT_SOURCES
    ${_ksconv_output_dir}/scenery_writer.cpp)
