# Installation (cmake --install) and the Debian packages (cpack, see scripts/package.sh).
#
# The package pinpadfix holds the window and the terminal program, the serial-port udev rule,
# the menu entry with its icons and metainfo, and the manual pages; pinpadfix-sim holds the
# simulated pinpad, which is for tests and training and has no place in a shop.
# Paths are relative to CMAKE_INSTALL_PREFIX, which the package preset sets to /usr: the rule
# only takes effect under /usr/lib/udev/rules.d.
include(GNUInstallDirs)

set(PINPADFIX_APP_ID "example.pinpadfix.pinpadfix" CACHE STRING
    "Reverse-DNS id of the menu entry and of the AppStream component")
set(PINPADFIX_HOMEPAGE "https://pinpadfix.example/" CACHE STRING
    "Home page named in the metainfo; the screenshot is expected there as screenshot.png")
set(PINPADFIX_MAINTAINER
    "pinpadfix maintainers <maintainers@users.noreply.c-seed-6299a4b6.example>" CACHE STRING
    "Maintainer of the Debian packages")
# The date of PROJECT_VERSION, for the changelog (RFC 2822) and the metainfo (ISO 8601).
set(PINPADFIX_RELEASE_TIME "Tue, 15 Dec 2026 12:00:00 +0000")
set(PINPADFIX_RELEASE_DATE "2026-12-15")
set(PINPADFIX_DEB_REVISION 1)
set(PINPADFIX_SCREENSHOT_URL "${PINPADFIX_HOMEPAGE}screenshot.png")

set(pkgdir ${CMAKE_CURRENT_LIST_DIR})
set(pkgbin ${CMAKE_BINARY_DIR}/packaging)

install(TARGETS pinpadfix-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT pinpadfix)
install(FILES ${pkgdir}/60-pinpadfix.rules DESTINATION lib/udev/rules.d COMPONENT pinpadfix)
if(TARGET pinpadfix)
  install(TARGETS pinpadfix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT pinpadfix)
  install(FILES ${pkgdir}/pinpadfix.desktop RENAME ${PINPADFIX_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT pinpadfix)
  foreach(size 16 32 48 128 256)
    install(FILES ${pkgdir}/icons/pinpadfix-${size}.png RENAME pinpadfix.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            COMPONENT pinpadfix)
  endforeach()
  install(FILES ${pkgdir}/icons/pinpadfix.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT pinpadfix)
  configure_file(${pkgdir}/pinpadfix.metainfo.xml.in
                 ${pkgbin}/${PINPADFIX_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${pkgbin}/${PINPADFIX_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT pinpadfix)
endif()
if(TARGET pinpad-sim)
  install(TARGETS pinpad-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sim)
endif()

# What udev makes of the rule for the ports of pinpads, adapters and modems (needs root and
# udev; skipped elsewhere).
if(PINPADFIX_BUILD_TESTS)
  add_test(NAME UdevRule.UsbSerialPortsOfPinpadsAndAdaptersOnly
           COMMAND ${pkgdir}/test-udev-rule.sh ${pkgdir}/60-pinpadfix.rules)
  set_tests_properties(UdevRule.UsbSerialPortsOfPinpadsAndAdaptersOnly
                       PROPERTIES SKIP_RETURN_CODE 77 LABELS e2e)
endif()

if(NOT PINPADFIX_PACKAGING)
  return()
endif()

# Manual pages, gzip -9n as Debian wants them (no name or time stamp in the header, so the
# same build gives the same bytes). Those of the two terminal programs come from their own
# --help, so they stay true as the options change (their name line and extra sections are
# in man/*.h2m); the window takes no options and has a page written by hand.
find_program(HELP2MAN help2man REQUIRED)
find_program(GZIP gzip REQUIRED)
set(man_pages)
function(pinpadfix_man_page target)
  set(page ${pkgbin}/man/${target}.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${pkgbin}/man
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 ${HELP2MAN} --locale=C.UTF-8 --no-info --section=1
            --version-string=${PROJECT_VERSION}
            --include=${pkgdir}/man/${target}.h2m --output=${page} $<TARGET_FILE:${target}>
    COMMAND ${GZIP} -9nf ${page}
    DEPENDS ${target} ${pkgdir}/man/${target}.h2m
    COMMENT "Manual page of ${target}" VERBATIM)
  set(man_pages ${man_pages} ${page}.gz PARENT_SCOPE)
endfunction()
pinpadfix_man_page(pinpadfix-cli)
install(FILES ${pkgbin}/man/pinpadfix-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT pinpadfix)
if(TARGET pinpadfix)
  add_custom_command(OUTPUT ${pkgbin}/man/pinpadfix.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${pkgbin}/man
    COMMAND ${GZIP} -9nc ${pkgdir}/man/pinpadfix.1 > ${pkgbin}/man/pinpadfix.1.gz
    DEPENDS ${pkgdir}/man/pinpadfix.1 COMMENT "Manual page of pinpadfix")
  list(APPEND man_pages ${pkgbin}/man/pinpadfix.1.gz)
  install(FILES ${pkgbin}/man/pinpadfix.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT pinpadfix)
endif()
if(TARGET pinpad-sim)
  pinpadfix_man_page(pinpad-sim)
  install(FILES ${pkgbin}/man/pinpad-sim.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT sim)
endif()

# Each package carries its copyright file and its changelog under /usr/share/doc.
set(PINPADFIX_DEB_VERSION "${PROJECT_VERSION}-${PINPADFIX_DEB_REVISION}")
foreach(component pinpadfix sim)
  if(component STREQUAL "sim")
    set(deb pinpadfix-sim)
  else()
    set(deb pinpadfix)
  endif()
  set(PINPADFIX_DEB_NAME ${deb})
  configure_file(${pkgdir}/changelog.in ${pkgbin}/${deb}/changelog.Debian @ONLY)
  add_custom_command(OUTPUT ${pkgbin}/${deb}/changelog.Debian.gz
    COMMAND ${GZIP} -9nf ${pkgbin}/${deb}/changelog.Debian
    DEPENDS ${pkgdir}/changelog.in COMMENT "Changelog of ${deb}")
  list(APPEND man_pages ${pkgbin}/${deb}/changelog.Debian.gz)
  install(FILES ${pkgdir}/copyright ${pkgbin}/${deb}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${deb} COMPONENT ${component})
  install(FILES ${pkgdir}/lintian/${deb} DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          COMPONENT ${component})
endforeach()
add_custom_target(pinpadfix_package_docs ALL DEPENDS ${man_pages})

set(CPACK_PACKAGE_NAME pinpadfix)
set(CPACK_PACKAGE_VENDOR "The pinpadfix developers")
set(CPACK_PACKAGE_CONTACT "${PINPADFIX_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL pinpadfix sim)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${PINPADFIX_DEB_REVISION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PINPADFIX_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PINPADFIX_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_PINPADFIX_PACKAGE_NAME pinpadfix)
# The window's fallbacks for the Windows faces it was drawn with: DejaVu Sans Condensed
# keeps the instruction lines of the Tahoma layout from wrapping.
set(CPACK_DEBIAN_PINPADFIX_PACKAGE_DEPENDS "fonts-dejavu-core, fonts-dejavu-extra")
set(CPACK_DEBIAN_PINPADFIX_PACKAGE_CONTROL_EXTRA
    ${pkgdir}/postinst ${pkgdir}/postrm)
set(CPACK_COMPONENT_PINPADFIX_DESCRIPTION
"correct VeriFone Vx800/Vx810 pinpads over their serial port
Loads a fixed software package into a VeriFone Vx800 or Vx810 pinpad: finds
the pinpad's serial port, identifies the pinpad, switches it to download mode
and loads the package, reporting every step in Portuguese.
.
pinpadfix is the window for the shop operator (one button); pinpadfix-cli is
the same correction in a terminal, for technicians and scripts. A udev rule
keeps ModemManager away from USB serial adapters and gives the user at the
seat access to them.")

set(CPACK_DEBIAN_SIM_PACKAGE_NAME pinpadfix-sim)
set(CPACK_DEBIAN_SIM_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_SIM_DESCRIPTION
"simulated VeriFone pinpad for testing pinpadfix
pinpad-sim behaves as a VeriFone Vx800/Vx810 pinpad on a pseudo-terminal: it
answers the pinpad commands and the download, records what it received and
can be told to misbehave (silence, bad checksums, refused acknowledgements).
It is meant for tests, demonstrations and training, not for a shop.")

include(CPack)
