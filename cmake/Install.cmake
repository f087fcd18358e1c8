# Installed layout: programs in bin/, the stub files in lib/bramble/Plugin/, desktop files, the
# MIME package, the icon, manual pages, bash completion, the README and the licence under share/.
# A program finds its companions relative to its own executable, so the build tree (bin/,
# bin/Plugin/, share/doc/bramble/) works the same way.
include(GNUInstallDirs)

configure_file(${CMAKE_SOURCE_DIR}/README.md ${CMAKE_BINARY_DIR}/share/doc/bramble/README.md COPYONLY)

foreach(program bramble-cli hatch-cli bramble hatch)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/bin/Plugin/VAV.rpl ${CMAKE_BINARY_DIR}/bin/Plugin/TUR.rpl
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/bramble/Plugin)

set(data ${CMAKE_SOURCE_DIR}/data)
install(FILES ${data}/bramble.desktop ${data}/hatch.desktop ${data}/bramble-open-kel.desktop
  ${data}/bramble-open-dun.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${data}/bramble-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME bramble.xml)
install(FILES ${data}/bramble.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${data}/man/bramble.1 ${data}/man/bramble-cli.1 ${data}/man/hatch.1 ${data}/man/hatch-cli.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${data}/completion/bramble-cli ${data}/completion/hatch-cli
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/bramble)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/bramble RENAME copyright)

# The Debian package: `cpack -G DEB` in the build folder. Dependencies come from the shared
# libraries the programs link (dpkg-shlibdeps); the 7-Zip library and the desktop tools are
# recommended, the non-free UnRAR library suggested; libcrypto, opened at run time, is named by hand.
set(CPACK_PACKAGE_NAME bramble)
set(CPACK_PACKAGE_VENDOR "The Bramble developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop archiver for KEL, DUN, ZIP, TAR, GZIP, RAR and 7z")
set(CPACK_PACKAGE_DESCRIPTION "Bramble creates, opens, extracts, edits and tests archives in its own KEL and DUN
formats, lists and extracts ZIP, GZIP, TAR, ARJ, LZH, ARC and Cabinet archives, handles
RAR through the UnRAR library and turns its archives into self-extracting programs.
Its companion Hatch creates, lists and extracts 7z archives.")
set(CPACK_PACKAGE_CONTACT "The Bramble developers <bramble@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcrypto is opened at run time (passwords), so dpkg-shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "p7zip-full, xdg-utils, shared-mime-info, desktop-file-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libunrar5, clamav, msitools")
include(CPack)
