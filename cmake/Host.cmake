# The host build: the core on an emulated PC.
find_package(CLI11 REQUIRED)
find_package(nlohmann_json REQUIRED)
find_library(NETTLE_LIBRARY nettle REQUIRED)
find_package(ZLIB REQUIRED)
find_package(LibArchive REQUIRED)

file(GLOB_RECURSE KSCONV_HOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/host/*.cpp)
list(FILTER KSCONV_HOST_SOURCES EXCLUDE REGEX "/main\\.cpp$")

add_library(ksconv_host STATIC ${KSCONV_HOST_SOURCES})
target_include_directories(ksconv_host PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(ksconv_host PRIVATE ${KSCONV_WARNINGS})
target_compile_definitions(ksconv_host PUBLIC KSCONV_VERSION="${PROJECT_VERSION}")
target_link_libraries(ksconv_host PUBLIC ksconv_core CLI11::CLI11 nlohmann_json::nlohmann_json
                      ${NETTLE_LIBRARY} ZLIB::ZLIB LibArchive::LibArchive)

add_executable(ksconv ${CMAKE_SOURCE_DIR}/platform/host/main.cpp)
target_compile_options(ksconv PRIVATE ${KSCONV_WARNINGS})
target_link_libraries(ksconv PRIVATE ksconv_host)
set_target_properties(ksconv PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
