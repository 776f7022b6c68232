# The core: the converter itself, in the freestanding subset that also builds
# as a 16-bit DOS program.
include(${CMAKE_CURRENT_LIST_DIR}/CoreSources.cmake)

add_library(ksconv_core STATIC ${KSCONV_CORE_SOURCES})
target_include_directories(ksconv_core PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(ksconv_core PRIVATE ${KSCONV_WARNINGS} -fno-exceptions -fno-rtti)

# Every core file must also compile for real mode, freestanding, with no
# library. KSCONV.COM's build does that already; without it, this check does.
function(ksconv_core_real_mode_check)
  set(objects)
  foreach(source ${KSCONV_CORE_SOURCES})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${source})
    set(object ${CMAKE_BINARY_DIR}/freestanding/${rel}.o)
    get_filename_component(object_dir ${object} DIRECTORY)
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${object_dir}
      COMMAND ${CMAKE_CXX_COMPILER} ${KSCONV_REAL_MODE_FLAGS} -I${CMAKE_SOURCE_DIR} -c ${source}
              -o ${object}
      DEPENDS ${source}
      IMPLICIT_DEPENDS CXX ${source}
      COMMENT "Compiling ${rel} for real mode, freestanding"
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  add_custom_target(core_freestanding ALL DEPENDS ${objects})
endfunction()
