# The core: the converter itself, in the freestanding subset that also builds
# as a 16-bit DOS program.
file(GLOB KSCONV_CORE_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/conversion/*.cpp
     ${CMAKE_SOURCE_DIR}/disk/*.cpp
     ${CMAKE_SOURCE_DIR}/output/*.cpp)

add_library(ksconv_core STATIC ${KSCONV_CORE_SOURCES})
target_include_directories(ksconv_core PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(ksconv_core PRIVATE ${KSCONV_WARNINGS} -fno-exceptions -fno-rtti)

# Every core file must also compile for real mode, freestanding, with no library.
set(KSCONV_REAL_MODE_FLAGS -m16 -march=i386 -Os -ffreestanding -fno-exceptions -fno-rtti
    -fno-pic -fno-asynchronous-unwind-tables -fno-stack-protector -nostdlib
    -std=c++20 -Wall -Wextra -Werror)
set(_freestanding_objects)
foreach(source ${KSCONV_CORE_SOURCES})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${source})
  set(object ${CMAKE_BINARY_DIR}/freestanding/${rel}.o)
  get_filename_component(object_dir ${object} DIRECTORY)
  add_custom_command(
    OUTPUT ${object}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${object_dir}
    COMMAND ${CMAKE_CXX_COMPILER} ${KSCONV_REAL_MODE_FLAGS} -I${CMAKE_SOURCE_DIR} -c ${source} -o ${object}
    DEPENDS ${source}
    IMPLICIT_DEPENDS CXX ${source}
    COMMENT "Compiling ${rel} for real mode, freestanding"
    VERBATIM)
  list(APPEND _freestanding_objects ${object})
endforeach()
add_custom_target(core_freestanding ALL DEPENDS ${_freestanding_objects})
