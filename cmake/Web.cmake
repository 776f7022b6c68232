# The web page: the core, the image library, the emulated PC (controller, DOS
# drives) and the outcome of a run (summary, report) compiled to WebAssembly
# by em++, with the page's own files beside them, all in ${CMAKE_BINARY_DIR}/web.
#
# When em++ is not installed, the rest of the build goes on without the page
# and says why.

set(KSCONV_WEB_DIR ${CMAKE_BINARY_DIR}/web)
# Why the page is not built, for the browser test's skip message; removed when it is.
set(KSCONV_WEB_NOT_BUILT ${CMAKE_BINARY_DIR}/web-not-built.txt)
file(REMOVE ${KSCONV_WEB_NOT_BUILT})
macro(ksconv_web_not_built reason)
  message(WARNING "The web page is not built: ${reason}")
  file(WRITE ${KSCONV_WEB_NOT_BUILT} "${reason}\n")
  return()
endmacro()

find_program(KSCONV_EMXX em++)
find_program(KSCONV_EMAR emar)
if(NOT KSCONV_EMXX OR NOT KSCONV_EMAR)
  ksconv_web_not_built("em++ and emar (Debian package emscripten) are not installed")
endif()
message(STATUS "Web page: building into ${KSCONV_WEB_DIR}")

# Debian's emscripten finds its own JavaScript modules there when Node.js is not Debian's.
set(KSCONV_EMXX_COMMAND ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs ${KSCONV_EMXX})

# What the page links, named in each folder's sources.cmake: the core, the
# image library, the emulated PC, the outcome and the page's own files.
include(${CMAKE_SOURCE_DIR}/image/sources.cmake)
include(${CMAKE_SOURCE_DIR}/emulated_pc/sources.cmake)
include(${CMAKE_SOURCE_DIR}/outcome/sources.cmake)
include(${CMAKE_SOURCE_DIR}/platform/web/sources.cmake)
set(_web_library_sources ${KSCONV_CORE_SOURCES} ${KSCONV_IMAGE_SOURCES} ${KSCONV_PC_SOURCES}
    ${KSCONV_OUTCOME_SOURCES} ${KSCONV_WEB_LIBRARY_SOURCES})
set(_web_own_sources ${KSCONV_WEB_MACHINE_SOURCES})

# The JSON library is header-only; em++ gets only its folder, not the rest of /usr/include.
set(_web_include ${CMAKE_BINARY_DIR}/web-include)
find_path(KSCONV_NLOHMANN_DIR nlohmann/json.hpp REQUIRED)
file(MAKE_DIRECTORY ${_web_include})
file(CREATE_LINK ${KSCONV_NLOHMANN_DIR}/nlohmann ${_web_include}/nlohmann SYMBOLIC)

set(KSCONV_WEB_CXX_FLAGS -std=c++20 -Os -fno-rtti -Wall -Wextra -Werror
    "-DKSCONV_VERSION=\"${PROJECT_VERSION}\"" -I${CMAKE_SOURCE_DIR} -isystem ${_web_include})
# The optimiser at link time inlines every function that has one caller, however
# large, by default: a function called once and running long (the whole .scp
# file written at the end of a read) then never reaches the engine's optimised
# code, which it puts in place only between calls, and the few huge functions
# this makes cost the engine more to optimise. Only small ones are inlined so.
set(KSCONV_WEB_LINK_FLAGS -Os -sASYNCIFY -sMODULARIZE=1 -sEXPORT_NAME=createKsconv
    -sBINARYEN_EXTRA_PASSES=--one-caller-inline-max-function-size=100
    -sENVIRONMENT=worker -sALLOW_MEMORY_GROWTH=1 -sFILESYSTEM=1
    "-sEXPORTED_FUNCTIONS=_ksconv_mount,_ksconv_mount_device,_ksconv_run,_ksconv_glyph,_ksconv_formats,_ksconv_stream_set,_malloc,_free"
    "-sEXPORTED_RUNTIME_METHODS=ccall,FS")

# The code a read from a flux reader runs for every byte or flux interval (the
# stream, the clock recovery, the MFM decoder, the .scp written at the end) is
# optimised for speed, the rest for size: at -Os the compiler calls even
# span's operator[] and std::max out of line there. This took the worker's CPU
# per captured track from about 6.2 ms to 4.8 ms, for some 14 KB more.
set(KSCONV_WEB_SPEED_SOURCES
    ${CMAKE_SOURCE_DIR}/image/device/greaseweazle.cpp
    ${CMAKE_SOURCE_DIR}/image/device/flux_stream.cpp
    ${CMAKE_SOURCE_DIR}/image/device/device_tracks.cpp
    ${CMAKE_SOURCE_DIR}/image/flux/cell_recovery.cpp
    ${CMAKE_SOURCE_DIR}/image/flux/flux_decoder.cpp
    ${CMAKE_SOURCE_DIR}/image/flux/scp_writer.cpp
    ${CMAKE_SOURCE_DIR}/image/mfm/mfm_track_decoder.cpp
    ${CMAKE_SOURCE_DIR}/image/mfm/packed_cells.cpp)

# Compiles `source` for WebAssembly; the object's path goes into the variable `out`.
function(ksconv_web_compile out source)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${source})
  set(object ${CMAKE_BINARY_DIR}/web-obj/${rel}.o)
  get_filename_component(object_dir ${object} DIRECTORY)
  set(flags ${KSCONV_WEB_CXX_FLAGS})
  if(source IN_LIST KSCONV_WEB_SPEED_SOURCES)
    list(TRANSFORM flags REPLACE "^-Os$" "-O2")
  endif()
  add_custom_command(
    OUTPUT ${object}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${object_dir}
    COMMAND ${KSCONV_EMXX_COMMAND} ${flags} -MD -MF ${object}.d -c ${source}
            -o ${object}
    DEPENDS ${source}
    DEPFILE ${object}.d
    COMMENT "Compiling ${rel} for WebAssembly"
    VERBATIM)
  set(${out} ${object} PARENT_SCOPE)
endfunction()

# The core, the image library, the emulated PC and the outcome go into an
# archive, so that the module takes from it only what the page's machine uses.
set(_web_library_objects)
foreach(source ${_web_library_sources})
  ksconv_web_compile(object ${source})
  list(APPEND _web_library_objects ${object})
endforeach()
set(_web_library ${CMAKE_BINARY_DIR}/web-obj/libksconv_pc.a)
add_custom_command(
  OUTPUT ${_web_library}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${_web_library}
  COMMAND ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs ${KSCONV_EMAR} rcs ${_web_library}
          ${_web_library_objects}
  DEPENDS ${_web_library_objects}
  COMMENT "Archiving the emulated PC for WebAssembly"
  VERBATIM)

set(_web_objects)
foreach(source ${_web_own_sources})
  ksconv_web_compile(object ${source})
  list(APPEND _web_objects ${object})
endforeach()

add_custom_command(
  OUTPUT ${KSCONV_WEB_DIR}/ksconv.js ${KSCONV_WEB_DIR}/ksconv.wasm
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KSCONV_WEB_DIR}
  COMMAND ${KSCONV_EMXX_COMMAND} ${KSCONV_WEB_LINK_FLAGS} ${_web_objects} ${_web_library}
          -o ${KSCONV_WEB_DIR}/ksconv.js
  DEPENDS ${_web_objects} ${_web_library}
  COMMENT "Linking the web page's module"
  VERBATIM)

# The page itself is copied as it stands.
set(_web_page_outputs)
foreach(name ${KSCONV_WEB_PAGE_FILES})
  add_custom_command(
    OUTPUT ${KSCONV_WEB_DIR}/${name}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/platform/web/page/${name}
            ${KSCONV_WEB_DIR}/${name}
    DEPENDS ${CMAKE_SOURCE_DIR}/platform/web/page/${name}
    VERBATIM)
  list(APPEND _web_page_outputs ${KSCONV_WEB_DIR}/${name})
endforeach()

add_custom_target(ksconv_web ALL
  DEPENDS ${KSCONV_WEB_DIR}/ksconv.js ${KSCONV_WEB_DIR}/ksconv.wasm ${_web_page_outputs})
