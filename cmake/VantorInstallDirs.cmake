# Where `cmake --install` puts each piece under the prefix (GNU directory names), and the
# paths the program finds its run-time files by: relative to the folder of its own file,
# so an installed tree works wherever the prefix is.
include(GNUInstallDirs)

# The console's built files, served by the gateway.
set(VANTOR_INSTALL_WEB_DIR ${CMAKE_INSTALL_DATADIR}/vantor-gcs/gateway-web)
# The windows' web-process module, alone in its folder (WebKit loads every module there).
set(VANTOR_INSTALL_PAGE_EXTENSION_DIR ${CMAKE_INSTALL_LIBDIR}/vantor-gcs/webview-extension)

# From the installed program's folder to another installed folder.
function(vantor_from_bindir out dir)
  if(IS_ABSOLUTE "${dir}")
    set(to "${dir}")
  else()
    set(to "${CMAKE_INSTALL_PREFIX}/${dir}")
  endif()
  file(RELATIVE_PATH relative "${CMAKE_INSTALL_FULL_BINDIR}" "${to}")
  set(${out} "${relative}" PARENT_SCOPE)
endfunction()

vantor_from_bindir(VANTOR_WEB_DIR_FROM_BINDIR ${VANTOR_INSTALL_WEB_DIR})
vantor_from_bindir(VANTOR_PAGE_EXTENSION_DIR_FROM_BINDIR ${VANTOR_INSTALL_PAGE_EXTENSION_DIR})
vantor_from_bindir(VANTOR_LIBDIR_FROM_BINDIR ${CMAKE_INSTALL_LIBDIR})
