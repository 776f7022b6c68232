# The core's disk layout and read phase: its sources, named one by one.
# cmake/CoreSources.cmake gathers the core's four folders.
get_filename_component(_ksconv_disk_dir "${CMAKE_CURRENT_LIST_DIR}" ABSOLUTE)
set(KSCONV_DISK_SOURCES
    ${_ksconv_disk_dir}/layout.cpp
    ${_ksconv_disk_dir}/read_phase.cpp)
