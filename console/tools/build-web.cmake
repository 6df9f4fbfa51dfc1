# `vite build` of the console into WEB_DIR, unless WEB_DIR already holds a build of these very
# sources. Configuring a tree builds the console (the window's embedded file list is read
# then) and the first build of the tree would build it again; the fuzz and sanitizer trees
# would each build it once more. A build is therefore known by a digest of its sources, the
# lock, the version and the revision, kept beside WEB_DIR, and the newest build is kept once
# under node_modules/.cache for the other trees to copy: one with the test handle and one
# without, since `make test` configures the dev, fuzz, thread and address trees in turn and the
# fuzz tree's build (no handle) would otherwise push out the one the sanitizer trees copy.
#   cmake -D CONSOLE_DIR= -D NODE= -D WEB_DIR= -D VERSION= -D REVISION= [-D TEST_HOOKS=1] [-D STAMP=] -P build-web.cmake
file(GLOB_RECURSE sources LIST_DIRECTORIES false RELATIVE ${CONSOLE_DIR}
  ${CONSOLE_DIR}/platform/* ${CONSOLE_DIR}/components/* ${CONSOLE_DIR}/styles/* ${CONSOLE_DIR}/assets/*)
list(APPEND sources index.html ble.html vite.config.ts tsconfig.json package-lock.json
     tools/write-build-meta.mjs tools/cjk-font-subset.mjs)
list(SORT sources)
if(NOT TEST_HOOKS)
  set(TEST_HOOKS 0)
endif()
set(listing "${VERSION} ${REVISION} hooks=${TEST_HOOKS}\n")
foreach(source IN LISTS sources)
  file(SHA256 ${CONSOLE_DIR}/${source} digest)
  string(APPEND listing "${digest} ${source}\n")
endforeach()
string(SHA256 key "${listing}")

set(mark ${WEB_DIR}.sources)
set(built "")
if(EXISTS ${mark} AND EXISTS ${WEB_DIR}/index.html)
  file(READ ${mark} built)
endif()
set(cache_root ${CONSOLE_DIR}/node_modules/.cache/vantor-web/hooks-${TEST_HOOKS})
set(cache ${cache_root}/${key})

if(NOT built STREQUAL key)
  file(REMOVE_RECURSE ${WEB_DIR})
  if(EXISTS ${cache}/index.html)
    message(STATUS "console: the build of these sources, from ${cache}")
    file(COPY ${cache}/ DESTINATION ${WEB_DIR})
  else()
    message(STATUS "console: vite build")
    # One process at a time: execute_process runs its commands as a pipeline.
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 VITE_CONSOLE_TEST_HOOKS=${TEST_HOOKS}
              ${NODE} ${CONSOLE_DIR}/node_modules/vite/bin/vite.js build --logLevel warn --outDir ${WEB_DIR}
      WORKING_DIRECTORY ${CONSOLE_DIR} RESULT_VARIABLE failed)
    if(NOT failed)
      execute_process(COMMAND ${NODE} ${CONSOLE_DIR}/tools/write-build-meta.mjs ${WEB_DIR} ${VERSION} "${REVISION}"
                      WORKING_DIRECTORY ${CONSOLE_DIR} RESULT_VARIABLE failed)
    endif()
    if(failed)
      message(FATAL_ERROR "console: vite build failed")
    endif()
    if(EXISTS ${CONSOLE_DIR}/node_modules)
      # Only the newest build is kept; it is put in place whole, by a rename.
      string(RANDOM LENGTH 8 tag)
      set(staging ${cache_root}.${tag})
      file(COPY ${WEB_DIR}/ DESTINATION ${staging})
      file(REMOVE_RECURSE ${cache_root})
      file(MAKE_DIRECTORY ${cache_root})
      file(RENAME ${staging} ${cache})
    endif()
  endif()
  file(WRITE ${mark} ${key})
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
