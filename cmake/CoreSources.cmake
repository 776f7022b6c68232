# The core's sources, from its four folders' sources.cmake, and the flags that
# build them for real mode: one list for the host library, the real-mode
# check, KSCONV.COM and the fuzz targets.
get_filename_component(_ksconv_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
foreach(folder conversion disk output run)
  include(${_ksconv_root}/${folder}/sources.cmake)
endforeach()
set(KSCONV_CORE_SOURCES ${KSCONV_CONVERSION_SOURCES} ${KSCONV_DISK_SOURCES}
    ${KSCONV_OUTPUT_SOURCES} ${KSCONV_RUN_SOURCES})

# 16-bit code for an i386, freestanding, with no library.
set(KSCONV_REAL_MODE_ARCH_FLAGS -m16 -march=i386)
set(KSCONV_REAL_MODE_FLAGS ${KSCONV_REAL_MODE_ARCH_FLAGS} -Os -ffreestanding -fno-exceptions
    -fno-rtti -fno-pic -fno-asynchronous-unwind-tables -fno-stack-protector -nostdlib -std=c++20
    -Wall -Wextra)
# Warnings are errors where the main build asks for it, and in the fuzz build.
if(KSCONV_WERROR OR NOT DEFINED KSCONV_WERROR)
  list(APPEND KSCONV_REAL_MODE_FLAGS -Werror)
endif()
