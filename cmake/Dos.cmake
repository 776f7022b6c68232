# The DOS program KSCONV.COM: the core and platform/dos compiled for real mode
# by the host's g++, linked by ld into a flat .COM. Also builds KSCONVM.COM
# (the same program, measuring its stack depth), the DOSBox test helpers
# KEYS.COM and SAVESCR.COM, and DISKETTE.COM, the diskette service that serves
# a sector map as a drive under DOSBox. Everything lands in
# ${CMAKE_BINARY_DIR}/dos.
#
# When the toolchain cannot do it (no -m16, no elf_i386 linker, no objcopy),
# the host build goes on without it and says why.

set(KSCONV_DOS_DIR ${CMAKE_BINARY_DIR}/dos)
include(${CMAKE_SOURCE_DIR}/platform/dos/sources.cmake)
set(KSCONV_DOS_ARCH_FLAGS ${KSCONV_REAL_MODE_ARCH_FLAGS})
set(KSCONV_DOS_CXX_FLAGS
    ${KSCONV_REAL_MODE_FLAGS}
    # Arguments in registers and no stack realignment: smaller code, a shallower stack.
    -mregparm=3 -mpreferred-stack-boundary=2
    # Unused functions dropped by the linker, and no padding of arrays to 32 bytes.
    -ffunction-sections -fdata-sections -malign-data=abi)
set(KSCONV_DOS_LINK_FLAGS -m elf_i386 -T ${KSCONV_DOS_LINKER_SCRIPT} --gc-sections -z noexecstack
    --no-warn-rwx-segments)

find_program(KSCONV_DOS_LD NAMES ld ld.bfd)
if(CMAKE_OBJCOPY)
  set(KSCONV_DOS_OBJCOPY ${CMAKE_OBJCOPY})
else()
  find_program(KSCONV_DOS_OBJCOPY objcopy)
endif()

# Tries the whole chain once on a tiny program; sets KSCONV_DOS_REASON when it fails.
function(ksconv_dos_probe)
  set(dir ${CMAKE_BINARY_DIR}/CMakeFiles/dos-probe)
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/probe.cpp "extern \"C\" int probe(int a, int b) { return a < b ? a : b; }\n")
  file(WRITE ${dir}/start.S ".code16\n.section .text.start,\"ax\",@progbits\n.globl _start\n"
                            "_start:\n calll probe\n int $0x20\n")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(KSCONV_DOS_REASON "the C++ compiler is not g++" PARENT_SCOPE)
    return()
  endif()
  if(NOT KSCONV_DOS_LD)
    set(KSCONV_DOS_REASON "no ld found" PARENT_SCOPE)
    return()
  endif()
  if(NOT KSCONV_DOS_OBJCOPY)
    set(KSCONV_DOS_REASON "no objcopy found" PARENT_SCOPE)
    return()
  endif()
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} ${KSCONV_DOS_CXX_FLAGS} -c probe.cpp -o probe.o
    WORKING_DIRECTORY ${dir} RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    set(KSCONV_DOS_REASON "${CMAKE_CXX_COMPILER} cannot compile for real mode (-m16): ${err}"
        PARENT_SCOPE)
    return()
  endif()
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} ${KSCONV_DOS_ARCH_FLAGS} -c start.S -o start.o
    WORKING_DIRECTORY ${dir} RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    set(KSCONV_DOS_REASON "cannot assemble 16-bit code: ${err}" PARENT_SCOPE)
    return()
  endif()
  execute_process(
    COMMAND ${KSCONV_DOS_LD} ${KSCONV_DOS_LINK_FLAGS} -o probe.elf start.o probe.o
    WORKING_DIRECTORY ${dir} RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    set(KSCONV_DOS_REASON "${KSCONV_DOS_LD} cannot link 32-bit x86 (elf_i386): ${err}" PARENT_SCOPE)
    return()
  endif()
  execute_process(
    COMMAND ${KSCONV_DOS_OBJCOPY} -O binary probe.elf probe.com
    WORKING_DIRECTORY ${dir} RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    set(KSCONV_DOS_REASON "${KSCONV_DOS_OBJCOPY} cannot write a flat binary: ${err}" PARENT_SCOPE)
    return()
  endif()
  set(KSCONV_DOS_REASON "" PARENT_SCOPE)
endfunction()

ksconv_dos_probe()
if(KSCONV_DOS_REASON)
  message(WARNING "KSCONV.COM is not built: ${KSCONV_DOS_REASON}")
  return()
endif()
message(STATUS "KSCONV.COM: building into ${KSCONV_DOS_DIR}")

# Compiles one source (C++ or assembly) into ${KSCONV_DOS_DIR}/obj; the
# object's path goes into the variable `out`. Extra arguments are flags.
function(ksconv_dos_compile out source tag)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${source})
  set(object ${KSCONV_DOS_DIR}/obj/${rel}${tag}.o)
  get_filename_component(object_dir ${object} DIRECTORY)
  if(source MATCHES "\\.S$")
    set(flags ${KSCONV_DOS_ARCH_FLAGS} ${ARGN})
  else()
    set(flags ${KSCONV_DOS_CXX_FLAGS} ${ARGN})
  endif()
  add_custom_command(
    OUTPUT ${object}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${object_dir}
    COMMAND ${CMAKE_CXX_COMPILER} ${flags} -I${CMAKE_SOURCE_DIR} -MD -MF ${object}.d -c ${source}
            -o ${object}
    DEPENDS ${source}
    DEPFILE ${object}.d
    COMMENT "Compiling ${rel} for DOS"
    VERBATIM)
  set(${out} ${object} PARENT_SCOPE)
endfunction()

# Links objects into ${KSCONV_DOS_DIR}/<name> (a .COM) beside its ELF and map.
function(ksconv_dos_link name)
  set(com ${KSCONV_DOS_DIR}/${name})
  set(elf ${KSCONV_DOS_DIR}/obj/${name}.elf)
  add_custom_command(
    OUTPUT ${com}
    COMMAND ${KSCONV_DOS_LD} ${KSCONV_DOS_LINK_FLAGS} -Map ${elf}.map -o ${elf} ${ARGN}
    COMMAND ${KSCONV_DOS_OBJCOPY} -O binary ${elf} ${com}
    DEPENDS ${ARGN} ${KSCONV_DOS_LINKER_SCRIPT}
    COMMENT "Linking ${name}"
    VERBATIM)
endfunction()

set(_dos_program_objects)
foreach(source ${KSCONV_CORE_SOURCES} ${KSCONV_DOS_MACHINE_SOURCES})
  ksconv_dos_compile(object ${source} "")
  list(APPEND _dos_program_objects ${object})
endforeach()
set(_dos_base_objects)
foreach(source ${KSCONV_DOS_BASE_SOURCES})
  ksconv_dos_compile(object ${source} "")
  list(APPEND _dos_base_objects ${object})
endforeach()

ksconv_dos_compile(_crt0 ${KSCONV_DOS_PROGRAM_START} "")
ksconv_dos_compile(_leave ${KSCONV_DOS_PROGRAM_LEAVE} "")
ksconv_dos_compile(_crt0_measuring ${KSCONV_DOS_PROGRAM_START} ".measuring"
                   -DKSCONV_MEASURE_STACK)
ksconv_dos_compile(_leave_measuring ${KSCONV_DOS_PROGRAM_LEAVE} ".measuring"
                   -DKSCONV_MEASURE_STACK)
ksconv_dos_compile(_helper_start ${KSCONV_DOS_HELPER_START} "")
ksconv_dos_compile(_keys ${CMAKE_SOURCE_DIR}/tests/platform/dos/helpers/keys.cpp "")
ksconv_dos_compile(_savescr ${CMAKE_SOURCE_DIR}/tests/platform/dos/helpers/savescr.cpp "")
set(_diskette_objects)
foreach(source diskette_main.cpp diskette_service.cpp dos_calls.cpp int13_entry.S far_bytes.S)
  ksconv_dos_compile(object ${CMAKE_SOURCE_DIR}/tools/dosbox/${source} "")
  list(APPEND _diskette_objects ${object})
endforeach()

ksconv_dos_link(KSCONV.COM ${_crt0} ${_leave} ${_dos_program_objects} ${_dos_base_objects})
ksconv_dos_link(KSCONVM.COM ${_crt0_measuring} ${_leave_measuring} ${_dos_program_objects}
                ${_dos_base_objects})
ksconv_dos_link(KEYS.COM ${_helper_start} ${_keys} ${_leave} ${_dos_base_objects})
ksconv_dos_link(SAVESCR.COM ${_helper_start} ${_savescr} ${_leave} ${_dos_base_objects})
ksconv_dos_link(DISKETTE.COM ${_helper_start} ${_diskette_objects} ${_leave} ${_dos_base_objects})

add_custom_target(ksconv_dos ALL
  DEPENDS ${KSCONV_DOS_DIR}/KSCONV.COM ${KSCONV_DOS_DIR}/KSCONVM.COM
          ${KSCONV_DOS_DIR}/KEYS.COM ${KSCONV_DOS_DIR}/SAVESCR.COM ${KSCONV_DOS_DIR}/DISKETTE.COM)
