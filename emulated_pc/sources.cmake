# The emulated PC's sources, named one by one: the host program and the web
# page both take them from here.
get_filename_component(_ksconv_pc_dir "${CMAKE_CURRENT_LIST_DIR}" ABSOLUTE)

set(KSCONV_PC_SOURCES
    ${_ksconv_pc_dir}/cp437.cpp
    ${_ksconv_pc_dir}/diskette/controller.cpp
    ${_ksconv_pc_dir}/dos_drives.cpp
    ${_ksconv_pc_dir}/emulated_pc.cpp
    ${_ksconv_pc_dir}/service_log.cpp
    ${_ksconv_pc_dir}/text_screen.cpp)
# SHA-256 through Nettle; the page has a portable one of its own.
set(KSCONV_PC_NETTLE_SOURCES ${_ksconv_pc_dir}/sha256_nettle.cpp)
