# The core's door, run state and texts: its sources, named one by one.
# cmake/CoreSources.cmake gathers the core's four folders.
get_filename_component(_ksconv_run_dir "${CMAKE_CURRENT_LIST_DIR}" ABSOLUTE)
set(KSCONV_RUN_SOURCES
    ${_ksconv_run_dir}/print_text.cpp
    ${_ksconv_run_dir}/texts.cpp)
