# `npm ci` from the committed lock, unless node_modules already holds this very lock: every
# build tree (dev, fuzz, the sanitizers) shares the one node_modules, and a clean install
# costs about a minute.
#   cmake -D CONSOLE_DIR=<console> -D NPM=<npm> -D NODE=<node> [-D STAMP=<file to touch>] -P npm-ci.cmake
# npm runs with NODE's folder first on PATH, so that an npm started through `env node` runs
# on the Node the build chose (cmake/VantorNode.cmake), not an older one of the machine.
file(SHA256 ${CONSOLE_DIR}/package-lock.json lock)
set(mark ${CONSOLE_DIR}/node_modules/.vantor-npm-ci)
set(installed "")
if(EXISTS ${mark})
  file(READ ${mark} installed)
endif()
if(NOT installed STREQUAL lock)
  message(STATUS "console: npm ci")
  get_filename_component(node_dir ${NODE} DIRECTORY)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "PATH=${node_dir}:$ENV{PATH}" PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 IBM_TELEMETRY_DISABLED=true
            npm_config_audit=false npm_config_fund=false npm_config_ignore_scripts=true
            ${NPM} ci --no-audit --no-fund
    WORKING_DIRECTORY ${CONSOLE_DIR} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "console: npm ci failed")
  endif()
  file(WRITE ${mark} ${lock})
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
