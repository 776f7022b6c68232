# The DOS program's sources, named one by one (cmake/Dos.cmake builds them for
# real mode with the core): the program's machine, what the small programs
# beside it share with it, and each start-up.
get_filename_component(_ksconv_dos_dir "${CMAKE_CURRENT_LIST_DIR}" ABSOLUTE)

set(KSCONV_DOS_MACHINE_SOURCES
    ${_ksconv_dos_dir}/dos_pc.cpp
    ${_ksconv_dos_dir}/main.cpp)
# What the small programs (DISKETTE.COM, the test helpers) share with KSCONV.COM.
set(KSCONV_DOS_BASE_SOURCES
    ${_ksconv_dos_dir}/registers.cpp
    ${_ksconv_dos_dir}/teletype.cpp
    ${_ksconv_dos_dir}/intcall.S
    ${_ksconv_dos_dir}/far_memory.S
    ${_ksconv_dos_dir}/runtime.S)
# KSCONV.COM's start and end (memory check, stack, exit), and the small programs' start.
set(KSCONV_DOS_PROGRAM_START ${_ksconv_dos_dir}/crt0.S)
set(KSCONV_DOS_PROGRAM_LEAVE ${_ksconv_dos_dir}/leave.S)
set(KSCONV_DOS_HELPER_START ${_ksconv_dos_dir}/helper_start.S)
set(KSCONV_DOS_LINKER_SCRIPT ${_ksconv_dos_dir}/ksconv.ld)
