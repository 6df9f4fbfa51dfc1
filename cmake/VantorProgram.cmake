# Common settings of the program's libraries: include roots (the repository root for
# tessnet/ and tessnet-profiles/, src/ for the rest) and the JSON value type.
find_package(nlohmann_json 3.11 REQUIRED)

add_library(vantor_program_options INTERFACE)
target_include_directories(vantor_program_options INTERFACE
  ${VANTOR_SOURCE_ROOT} ${VANTOR_SOURCE_ROOT}/src)
target_link_libraries(vantor_program_options INTERFACE nlohmann_json::nlohmann_json vantor_warnings)
