# Install rules and the Debian package (`make package`: cpack -G DEB in the build folder).
#   <prefix>/bin/norvane
#   <prefix>/share/applications/norvane.desktop              the menu entry
#   <prefix>/share/icons/hicolor/<size>/apps/norvane.png     the icon, 32x32 and 128x128
#   <prefix>/lib/systemd/user/norvane.service                the service mode, a user unit
# The package installs under /usr. Its dependencies are the run-time libraries the binary links
# (found by dpkg-shlibdeps from the binary itself) and the programs the binary starts.
include(GNUInstallDirs)

install(TARGETS norvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/norvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 32x32 128x128)
  install(FILES ${PROJECT_SOURCE_DIR}/config/icons/${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps RENAME norvane.png)
endforeach()
# The unit names the installed binary by its full path, known only when installing: cpack
# installs under its own prefix (/usr), `cmake --install` under the configured or given one.
install(CODE "
  set(CMAKE_INSTALL_FULL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/packaging/norvane.service.in\"
    \"${PROJECT_BINARY_DIR}/packaging/norvane.service\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user\" TYPE FILE
    FILES \"${PROJECT_BINARY_DIR}/packaging/norvane.service\")
")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME norvane)
set(CPACK_PACKAGE_VENDOR "NORVANE")
set(CPACK_PACKAGE_CONTACT "NORVANE <support@norvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop trading workstation for Binance futures and spot")
set(CPACK_PACKAGE_DESCRIPTION "Trades Binance USD-M futures and spot from a desktop window: market views,\norders, grid and signal engines, reports. Runs as a desktop program or as a user\nservice (norvane.service).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# norvane_<version>_<arch>.deb
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beyond the linked libraries: pgrep and kill (the clean-up of other copies at start), the menu's
# icon theme. Recommended: xdg-open (links, the .deb updater) and Xvfb (the headless copy).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "procps, hicolor-icon-theme")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, xvfb")
include(CPack)
