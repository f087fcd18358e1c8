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
# What the desktop needs is shipped here, system-wide; at start-up the program writes per-user
# files only for the associations chosen in Options.
install(FILES ${data}/bramble.desktop ${data}/hatch.desktop ${data}/bramble-open-kel.desktop
  ${data}/bramble-open-dun.desktop ${data}/bramble-add-kel.desktop ${data}/bramble-add-dun.desktop
  ${data}/bramble-extract-kel.desktop ${data}/bramble-extract-dun.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# File-manager actions: KDE service menus (Dolphin, Konqueror), the freedesktop file-manager
# actions (PCManFM, Caja) and Nemo's actions.
file(GLOB kio_menus ${data}/kio/*.desktop)
install(FILES ${kio_menus} DESTINATION ${CMAKE_INSTALL_DATADIR}/kio/servicemenus)
file(GLOB fm_actions ${data}/file-manager/*.desktop)
install(FILES ${fm_actions} DESTINATION ${CMAKE_INSTALL_DATADIR}/file-manager/actions)
# Thunar's archive plugin: one script, under the name of each desktop entry that may open an archive.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(tap_dir lib/${CMAKE_LIBRARY_ARCHITECTURE}/thunar-archive-plugin)
else()
  set(tap_dir lib/thunar-archive-plugin)
endif()
foreach(entry bramble bramble-open-kel bramble-open-dun bramble-zip bramble-rar bramble-gz bramble-tgz bramble-tar)
  install(PROGRAMS ${data}/thunar/bramble.tap DESTINATION ${tap_dir} RENAME ${entry}.tap)
endforeach()
file(GLOB nemo_actions ${data}/nemo/*.nemo_action)
install(FILES ${nemo_actions} DESTINATION ${CMAKE_INSTALL_DATADIR}/nemo/actions)
# GNOME Files (Nautilus) has no action files: its system-wide way is a nautilus-python extension.
install(FILES ${data}/nautilus/bramble.py DESTINATION ${CMAKE_INSTALL_DATADIR}/nautilus-python/extensions)
install(FILES ${data}/bramble-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME bramble.xml)
install(FILES ${data}/bramble.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Manual pages and the changelog go compressed, as Debian's policy wants them (gzip -9n: no name
# or time inside, so the package is reproducible).
set(pages bramble bramble-cli hatch hatch-cli)
set(compressed)
foreach(page ${pages})
  set(gz ${CMAKE_BINARY_DIR}/share/man/man1/${page}.1.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/share/man/man1
    COMMAND gzip -9n -c ${data}/man/${page}.1 > ${gz}
    DEPENDS ${data}/man/${page}.1 VERBATIM)
  list(APPEND compressed ${gz})
  install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
set(changelog_gz ${CMAKE_BINARY_DIR}/share/doc/bramble/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/share/doc/bramble
  COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/packaging/changelog > ${changelog_gz}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog VERBATIM)
list(APPEND compressed ${changelog_gz})
add_custom_target(compressed-docs ALL DEPENDS ${compressed})
install(FILES ${changelog_gz} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/bramble)
install(FILES ${data}/completion/bramble-cli ${data}/completion/hatch-cli
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/bramble)

# The copyright file in Debian's machine-readable form, the licence text from LICENSE.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE licence)
string(REGEX REPLACE "^MIT License\n+Copyright[^\n]*\n+" "" licence "${licence}")
string(STRIP "${licence}" licence)
string(REGEX REPLACE "\n\n+" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " licence "${licence}")
file(WRITE ${CMAKE_BINARY_DIR}/share/doc/bramble/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Bramble

Files: *
Copyright: 2026 The Bramble developers
License: Expat

License: Expat
 ${licence}
")
install(FILES ${CMAKE_BINARY_DIR}/share/doc/bramble/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/bramble)

# The Debian package: `cpack -G DEB` in the build folder. Dependencies come from the shared
# libraries the programs link (dpkg-shlibdeps); the 7-Zip library and the desktop tools are
# recommended, the non-free UnRAR library and python3-nautilus (which loads the GNOME Files
# actions) suggested; libcrypto, opened at run time, is named by hand.
set(CPACK_PACKAGE_NAME bramble)
set(CPACK_PACKAGE_VENDOR "The Bramble developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop archiver for KEL, DUN, ZIP, TAR, GZIP, RAR and 7z")
# Lines of the long description stay under 80 columns (dpkg indents each by one).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Bramble creates, opens, extracts, edits and tests archives in its own KEL
and DUN formats; lists and extracts ZIP, GZIP, TAR, ARJ, LZH, ARC, Cabinet,
ISO 9660, cpio, ar, rpm and Debian packages; handles RAR through the UnRAR
library and turns its archives into self-extracting programs.
.
Its companion Hatch creates, lists and extracts 7z archives.")
set(BRAMBLE_PACKAGE_MAINTAINER "The Bramble developers <maintainers@users.noreply.c-seed-e3607d98.example>"
  CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${BRAMBLE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BRAMBLE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcrypto is opened at run time (passwords), so dpkg-shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "p7zip-full, xdg-utils, shared-mime-info, desktop-file-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libunrar5, clamav, msitools, python3-nautilus")
include(CPack)
