# vantor_embed_files(<target> ROOT <dir> FUNCTION <name> [STAMP <file>] [DEPENDS <targets>...])
# A static library holding every file below <dir>, compiled in with the assembler's .incbin
# (no copy through a generated array), and the function
# `const vantor::webview_host::EmbeddedFiles& <name>()` that finds them by their path
# ("/index.html"). The table is written at build time, after the targets named by DEPENDS
# (which make the files), so files that a build adds or removes are picked up in the same build;
# a changed file recompiles through the STAMP file those targets touch.
function(vantor_embed_files target)
  cmake_parse_arguments(ARG "" "ROOT;FUNCTION;STAMP" "DEPENDS" ${ARGN})
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded.cpp")
  set(table_script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/VantorEmbedFilesTable.cmake")
  if(ARG_STAMP)
    set(inputs "${ARG_STAMP}")
  else()
    # Files kept in the source tree: the configure-time list tells when one is added.
    file(GLOB_RECURSE inputs LIST_DIRECTORIES false CONFIGURE_DEPENDS "${ARG_ROOT}/*")
  endif()
  add_custom_command(OUTPUT "${source}"
    COMMAND ${CMAKE_COMMAND} -DARG_ROOT=${ARG_ROOT} -DARG_FUNCTION=${ARG_FUNCTION} -DARG_OUTPUT=${source}
            -P ${table_script}
    DEPENDS ${inputs} ${table_script} ${ARG_DEPENDS}
    COMMENT "Embedding the files of ${ARG_ROOT}"
    VERBATIM)
  add_library(${target} STATIC "${source}")
  target_link_libraries(${target} PUBLIC vantor_webview_host_files)
endfunction()
