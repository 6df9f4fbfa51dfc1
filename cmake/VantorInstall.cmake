# The installed tree (`cmake --install build/<preset> --prefix P`, or `make install PREFIX=P`):
#   bin/vantor-gcs                                the program; finds the library through its
#                                                 RPATH, relative to its own folder
#   lib/libtessnet_ffi.so.<ABI>                   the library (SONAME with the C interface's version)
#   include/tessnet_v2.h                          its whole C interface
#   lib/pkgconfig/tessnet_ffi.pc                  `pkg-config --cflags --libs tessnet_ffi`
#   lib/cmake/tessnet_ffi/                        `find_package(tessnet_ffi)`, target tessnet_ffi::tessnet_ffi
#   lib/vantor-gcs/webview-extension/             the windows' web-process module
#   share/vantor-gcs/gateway-web/                 the console's built files
#   share/applications, share/icons/hicolor       the desktop entry and its icon
# Nothing installed names the build tree or the prefix: the tree can be moved as a whole.
include(CMakePackageConfigHelpers)

# The library, its header and the two ways an integrator finds them.
install(TARGETS tessnet_ffi EXPORT tessnet_ffi_targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/libtessnet_ffi/capi/include/tessnet_v2.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(tessnet_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/tessnet_ffi)
install(EXPORT tessnet_ffi_targets NAMESPACE tessnet_ffi:: FILE tessnet_ffiTargets.cmake
  DESTINATION ${tessnet_package_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tessnet_ffiConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/tessnet_ffiConfig.cmake
  INSTALL_DESTINATION ${tessnet_package_dir})
# The package's version is the C interface's: a caller built for 2 takes any 2.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/tessnet_ffiConfigVersion.cmake
  VERSION ${TESSNET_V2_ABI_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/tessnet_ffiConfig.cmake
  ${PROJECT_BINARY_DIR}/package/tessnet_ffiConfigVersion.cmake
  DESTINATION ${tessnet_package_dir})

# The pkg-config file finds the prefix from its own place (${pcfiledir}).
set(tessnet_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(TESSNET_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH tessnet_pc_up "/prefix/${tessnet_pc_dir}" "/prefix")
  string(REGEX REPLACE "/$" "" tessnet_pc_up "${tessnet_pc_up}")
  set(TESSNET_PC_PREFIX "\${pcfiledir}/${tessnet_pc_up}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/tessnet_ffi.pc.in ${PROJECT_BINARY_DIR}/package/tessnet_ffi.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/tessnet_ffi.pc DESTINATION ${tessnet_pc_dir})

# The program and everything it loads at run time.
set_target_properties(vantor-gcs PROPERTIES INSTALL_RPATH "$ORIGIN/${VANTOR_LIBDIR_FROM_BINDIR}")
install(TARGETS vantor-gcs RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS vantor_page_extension LIBRARY DESTINATION ${VANTOR_INSTALL_PAGE_EXTENSION_DIR})
install(DIRECTORY ${VANTOR_CONSOLE_WEB_DIR}/ DESTINATION ${VANTOR_INSTALL_WEB_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/src/lib/com.vantor.gcs.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/console/assets/icon.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME com.vantor.gcs.svg)
