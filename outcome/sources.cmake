# The outcome's sources, named one by one: the host program and the web page
# both take them from here.
get_filename_component(_ksconv_outcome_dir "${CMAKE_CURRENT_LIST_DIR}" ABSOLUTE)

set(KSCONV_OUTCOME_SOURCES
    ${_ksconv_outcome_dir}/prompt_keys.cpp
    ${_ksconv_outcome_dir}/read_phase_seen.cpp
    ${_ksconv_outcome_dir}/readable_path.cpp
    ${_ksconv_outcome_dir}/run_outcome.cpp
    ${_ksconv_outcome_dir}/run_report.cpp
    ${_ksconv_outcome_dir}/screen_texts.cpp)
