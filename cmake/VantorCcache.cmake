# Compiles through ccache where it is installed. Paths are made relative to the source tree
# and the build folder is left out of the hash, so two checkouts of the tree (worktrees, a
# CI clone in another folder) share cached objects.
find_program(VANTOR_CCACHE ccache)
if(VANTOR_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(launcher /usr/bin/env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=true
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${VANTOR_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()

# __FILE__ (assertion messages, log macros) names a file relative to the tree, so what a
# file compiles to does not depend on where the tree is checked out and two checkouts share
# cached objects. For the same reason no compile definition carries an absolute path of the
# checkout or the build tree into many files: such paths live in one small file each (the
# golden vectors' folder, the console's folders, the test servers).
add_compile_options(-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
