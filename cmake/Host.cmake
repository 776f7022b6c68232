# The host build: the image library, the emulated PC, and the Linux program
# around them.
find_package(CLI11 REQUIRED)
find_package(nlohmann_json REQUIRED)
find_library(NETTLE_LIBRARY nettle REQUIRED)
find_package(ZLIB REQUIRED)
find_package(LibArchive REQUIRED)

include(${CMAKE_SOURCE_DIR}/image/sources.cmake)
include(${CMAKE_SOURCE_DIR}/emulated_pc/sources.cmake)

# Image files to tracks of sectors.
add_library(ksconv_image STATIC ${KSCONV_IMAGE_SOURCES} ${KSCONV_IMAGE_ZLIB_SOURCES}
                                ${KSCONV_IMAGE_ARCHIVE_SOURCES})
target_include_directories(ksconv_image PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(ksconv_image PRIVATE ${KSCONV_WARNINGS})
target_link_libraries(ksconv_image PUBLIC ZLIB::ZLIB LibArchive::LibArchive)

# The image library as the page has it: its own zip reader and inflater, with
# zlib standing in for the browser, for the tests and benchmarks of the page.
include(${CMAKE_SOURCE_DIR}/platform/web/native_sources.cmake)
add_library(ksconv_page_image STATIC ${KSCONV_IMAGE_SOURCES} ${KSCONV_WEB_NATIVE_SOURCES})
target_include_directories(ksconv_page_image PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(ksconv_page_image PRIVATE ${KSCONV_WARNINGS})
target_link_libraries(ksconv_page_image PUBLIC ZLIB::ZLIB)

# The PC the converter runs on, shared by the Linux program and the page.
add_library(ksconv_pc STATIC ${KSCONV_PC_SOURCES} ${KSCONV_PC_NETTLE_SOURCES})
target_include_directories(ksconv_pc PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(ksconv_pc PRIVATE ${KSCONV_WARNINGS})
target_compile_definitions(ksconv_pc PUBLIC KSCONV_VERSION="${PROJECT_VERSION}")
target_link_libraries(ksconv_pc PUBLIC ksconv_core ksconv_image nlohmann_json::nlohmann_json
                      ${NETTLE_LIBRARY})

file(GLOB_RECURSE KSCONV_HOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/host/*.cpp)
list(FILTER KSCONV_HOST_SOURCES EXCLUDE REGEX "/main\\.cpp$")

add_library(ksconv_host STATIC ${KSCONV_HOST_SOURCES})
target_include_directories(ksconv_host PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(ksconv_host PRIVATE ${KSCONV_WARNINGS})
target_link_libraries(ksconv_host PUBLIC ksconv_pc CLI11::CLI11)

add_executable(ksconv ${CMAKE_SOURCE_DIR}/platform/host/main.cpp)
target_compile_options(ksconv PRIVATE ${KSCONV_WARNINGS})
target_link_libraries(ksconv PRIVATE ksconv_host)
set_target_properties(ksconv PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
