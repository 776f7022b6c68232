# Installs the build in BUILD_DIR into a temporary prefix, checks that every
# file is there and that the installed program runs, and removes the prefix.
set(prefix "${BUILD_DIR}/install-check")
file(REMOVE_RECURSE "${prefix}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
foreach(file bin/ksconv share/man/man1/ksconv.1 share/bash-completion/completions/ksconv)
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
execute_process(COMMAND "${prefix}/bin/ksconv" --version RESULT_VARIABLE status
                OUTPUT_VARIABLE version)
if(NOT status EQUAL 0 OR NOT version MATCHES "^ksconv [0-9]")
  message(FATAL_ERROR "the installed ksconv --version gave ${status}: ${version}")
endif()
file(REMOVE_RECURSE "${prefix}")
