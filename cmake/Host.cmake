# The host build: the image library, the emulated PC, the outcome of a run,
# and the Linux program around them.
find_package(CLI11 REQUIRED)
find_package(nlohmann_json REQUIRED)
find_library(NETTLE_LIBRARY nettle REQUIRED)
find_package(ZLIB REQUIRED)
find_package(LibArchive REQUIRED)
find_package(SQLite3 REQUIRED)

include(${CMAKE_SOURCE_DIR}/image/sources.cmake)
include(${CMAKE_SOURCE_DIR}/emulated_pc/sources.cmake)
include(${CMAKE_SOURCE_DIR}/outcome/sources.cmake)
include(${CMAKE_SOURCE_DIR}/platform/host/sources.cmake)

# Image files to tracks of sectors: the readers compiled once, then with the
# command line's zlib, libarchive and SQLite.
add_library(ksconv_image_readers OBJECT ${KSCONV_IMAGE_SOURCES})
target_include_directories(ksconv_image_readers PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(ksconv_image_readers PRIVATE ${KSCONV_WARNINGS})
add_library(ksconv_image STATIC $<TARGET_OBJECTS:ksconv_image_readers>
                                ${KSCONV_IMAGE_ZLIB_SOURCES} ${KSCONV_IMAGE_ARCHIVE_SOURCES}
                                ${KSCONV_IMAGE_SQLITE_SOURCES})
target_include_directories(ksconv_image PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(ksconv_image PRIVATE ${KSCONV_WARNINGS})
target_link_libraries(ksconv_image PUBLIC ZLIB::ZLIB LibArchive::LibArchive SQLite::SQLite3)

# The image library as the page has it: its own zip reader and inflater, with
# zlib standing in for the browser, for the tests and benchmarks of the page.
include(${CMAKE_SOURCE_DIR}/platform/web/native_sources.cmake)
add_library(ksconv_page_image STATIC $<TARGET_OBJECTS:ksconv_image_readers>
                                     ${KSCONV_WEB_NATIVE_SOURCES})
target_include_directories(ksconv_page_image PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(ksconv_page_image PRIVATE ${KSCONV_WARNINGS})
target_link_libraries(ksconv_page_image PUBLIC ZLIB::ZLIB)

# The PC the converter runs on, shared by the Linux program and the page.
add_library(ksconv_pc STATIC ${KSCONV_PC_SOURCES} ${KSCONV_PC_NETTLE_SOURCES})
target_include_directories(ksconv_pc PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(ksconv_pc PRIVATE ${KSCONV_WARNINGS})
target_link_libraries(ksconv_pc PUBLIC ksconv_image ${NETTLE_LIBRARY})

# A run's exit status, summary and JSON report, from the emulated PC's record
# of the calls and the core's texts, catalogue and layout: shared by the Linux
# program and the page.
add_library(ksconv_outcome STATIC ${KSCONV_OUTCOME_SOURCES})
target_include_directories(ksconv_outcome PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(ksconv_outcome PRIVATE ${KSCONV_WARNINGS})
target_compile_definitions(ksconv_outcome PUBLIC KSCONV_VERSION="${PROJECT_VERSION}")
target_link_libraries(ksconv_outcome PUBLIC ksconv_pc ksconv_core nlohmann_json::nlohmann_json)

add_library(ksconv_host STATIC ${KSCONV_HOST_SOURCES})
target_include_directories(ksconv_host PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(ksconv_host PRIVATE ${KSCONV_WARNINGS})
target_link_libraries(ksconv_host PUBLIC ksconv_outcome CLI11::CLI11)

add_executable(ksconv ${KSCONV_HOST_MAIN_SOURCES})
target_compile_options(ksconv PRIVATE ${KSCONV_WARNINGS})
target_link_libraries(ksconv PRIVATE ksconv_host)
set_target_properties(ksconv PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
