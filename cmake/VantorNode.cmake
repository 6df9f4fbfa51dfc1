# The Node and npm the console is built and tested with: Node 20 or newer (Playwright refuses
# older ones). scripts/install-deps puts one in .deps/node where the machine's own is older,
# as Debian 12's is; it comes first here, then PATH. A cached Node found too old by an
# earlier configure is looked for again.
include_guard(GLOBAL)

set(VANTOR_NODE_MIN_MAJOR 20)

function(vantor_node_new_enough result candidate)
  execute_process(COMMAND ${candidate} --version OUTPUT_VARIABLE version
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR NOT version MATCHES "^v([0-9]+)\\." OR CMAKE_MATCH_1 LESS VANTOR_NODE_MIN_MAJOR)
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

if(VANTOR_NODE)
  set(cached_ok TRUE)
  vantor_node_new_enough(cached_ok ${VANTOR_NODE})
  if(NOT cached_ok)
    unset(VANTOR_NODE CACHE)
    unset(VANTOR_NPM CACHE)
  endif()
endif()
set(vantor_own_node ${PROJECT_SOURCE_DIR}/.deps/node/bin)
find_program(VANTOR_NODE node HINTS ${vantor_own_node} VALIDATOR vantor_node_new_enough)
if(NOT VANTOR_NODE)
  message(FATAL_ERROR "console: no Node ${VANTOR_NODE_MIN_MAJOR} or newer (run scripts/install-deps)")
endif()
# The npm beside that Node, so that it runs on it.
get_filename_component(vantor_node_dir ${VANTOR_NODE} DIRECTORY)
find_program(VANTOR_NPM npm HINTS ${vantor_node_dir} REQUIRED)
