# Installation on Linux and the Debian package:
#   cmake --install build --prefix /usr/local
#   (cd build && cpack -G DEB)
include(GNUInstallDirs)

# Only the client's programs are installed; the demo portal and the tests
# stay in the build tree. norvane-rdp installs itself (src/rdpclient).
install(TARGETS norvane-desk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(UNIX AND NOT APPLE)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/norvane-desk.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/images/icon.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps
          RENAME norvane-desk.png)
endif()

set(CPACK_PACKAGE_NAME norvane-desk)
set(CPACK_PACKAGE_VENDOR "Orvelle")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Norvane - Orvelle: remote applications of the company")
set(CPACK_PACKAGE_DESCRIPTION
  "Signs in to the company portal, lists the remote applications the account may use and opens them in a Remote Desktop session.")
set(CPACK_PACKAGE_CONTACT "Orvelle <support@orvelle.ru>")
set(CPACK_PACKAGE_INSTALL_DIRECTORY norvane)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.orvelle.ru/")
# Libraries come from dpkg-shlibdeps; the programs started at run time are
# named here: FreeRDP's X11 client and Qt's Russian texts.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "freerdp2-x11")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qttranslations5-l10n")

include(CPack)
