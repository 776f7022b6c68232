# The Linux program's sources, named one by one: its library (the tests link
# it) and the main() around it.
get_filename_component(_ksconv_host_dir "${CMAKE_CURRENT_LIST_DIR}" ABSOLUTE)

set(KSCONV_HOST_SOURCES
    ${_ksconv_host_dir}/clean_up.cpp
    ${_ksconv_host_dir}/command_line.cpp
    ${_ksconv_host_dir}/console/host_console.cpp
    ${_ksconv_host_dir}/console/key_escapes.cpp
    ${_ksconv_host_dir}/console/terminal_mode.cpp
    ${_ksconv_host_dir}/device_disk.cpp
    ${_ksconv_host_dir}/folder_probe.cpp
    ${_ksconv_host_dir}/host_pc.cpp
    ${_ksconv_host_dir}/inspect.cpp
    ${_ksconv_host_dir}/line_speed.cpp
    ${_ksconv_host_dir}/machine_setup.cpp
    ${_ksconv_host_dir}/report_file.cpp
    ${_ksconv_host_dir}/serial_port.cpp
    ${_ksconv_host_dir}/version_text.cpp)
set(KSCONV_HOST_MAIN_SOURCES ${_ksconv_host_dir}/main.cpp)
