# What `cmake --install` lays out, and the Debian package CPack builds from it:
#
#   bin/ostrelix
#   lib/<multiarch>/ostrelix/ostrelix-ble.so (Bluetooth LE, loaded by the program
#                        when it first needs it; found from bin/ostrelix's folder)
#   share/applications/org.ostrelix.Ostrelix.desktop
#   share/metainfo/org.ostrelix.Ostrelix.metainfo.xml
#   share/icons/hicolor/scalable/apps/ostrelix.svg, .../NxN/apps/ostrelix.png
#   share/man/man1/ostrelix.1.gz
#   share/ostrelix/QcModels.json (the golden models the installed program
#                        finds last: /etc/ostrelix and ~/.config/ostrelix override it)
#   share/doc/ostrelix/ (copyright, changelog.gz, docs, example settings files,
#                        the optional uinput rule 71-ostrelix-uinput.rules)
#   lib/udev/rules.d/70-ostrelix.rules
#
# Everything the program needs at run time is compiled in (resources through
# res/resources.qrc, the virtual tablet's models as data), but for the golden
# models, which a station changes; nothing here is read from the source folder
# once installed.
include(GNUInstallDirs)

set(OSTRELIX_PACKAGE_DIR ${CMAKE_SOURCE_DIR}/res/package)
set(OSTRELIX_APP_ID org.ostrelix.Ostrelix)
set(OSTRELIX_MAINTAINER "Ostrelix maintainers <maintainers@ostrelix.example>")
set(OSTRELIX_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/ostrelix)

# The package's changelog and the AppStream release list must name this
# version; a version raised in project() without them is a packaging mistake.
file(STRINGS ${OSTRELIX_PACKAGE_DIR}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^ostrelix \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "res/package/changelog: the newest entry must be for version ${PROJECT_VERSION}")
endif()
file(READ ${OSTRELIX_PACKAGE_DIR}/${OSTRELIX_APP_ID}.metainfo.xml metainfo_text)
if(NOT metainfo_text MATCHES "<release version=\"${PROJECT_VERSION}\"")
  message(FATAL_ERROR "res/package/${OSTRELIX_APP_ID}.metainfo.xml: no <release> for version ${PROJECT_VERSION}")
endif()

install(TARGETS ostrelix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A module, not a library others link: read-only like one, no SONAME.
install(TARGETS ostrelix-ble LIBRARY DESTINATION ${OSTRELIX_MODULE_INSTALL_DIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# Found through the program's own folder (bin/../share/ostrelix), so the
# package's /usr/bin/ostrelix finds /usr/share/ostrelix/QcModels.json.
install(FILES ${CMAKE_SOURCE_DIR}/res/QcModels.json DESTINATION ${CMAKE_INSTALL_DATADIR}/ostrelix)
# Relocations read-only after start (as Debian's own packages link).
target_link_options(ostrelix PRIVATE LINKER:-z,relro LINKER:-z,now)
install(FILES ${OSTRELIX_PACKAGE_DIR}/${OSTRELIX_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${OSTRELIX_PACKAGE_DIR}/${OSTRELIX_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# udev reads /usr/lib/udev/rules.d (and /lib/udev/rules.d, the same folder on
# a merged /usr); not the architecture's lib folder.
install(FILES ${CMAKE_SOURCE_DIR}/res/udev/70-ostrelix.rules DESTINATION lib/udev/rules.d)

# Icons: the SVG as it is, and PNGs rendered from it at build time.
install(FILES ${CMAKE_SOURCE_DIR}/res/ostrelix.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
find_program(RSVG_CONVERT rsvg-convert)
if(RSVG_CONVERT)
  set(icon_outputs "")
  foreach(size 16 22 24 32 48 64 128 256)
    set(png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/ostrelix.png)
    add_custom_command(OUTPUT ${png}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
                       COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --output=${png}
                               ${CMAKE_SOURCE_DIR}/res/ostrelix.svg
                       DEPENDS ${CMAKE_SOURCE_DIR}/res/ostrelix.svg
                       VERBATIM)
    list(APPEND icon_outputs ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(ostrelix_icons ALL DEPENDS ${icon_outputs})
else()
  message(WARNING "rsvg-convert (Debian package librsvg2-bin) not found: the PNG icons are not built or installed")
endif()

# The man page, with this version, compressed as Debian wants it.
set(VERSION ${PROJECT_VERSION})
configure_file(${OSTRELIX_PACKAGE_DIR}/ostrelix.1 ${CMAKE_BINARY_DIR}/package/ostrelix.1 @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/package/ostrelix.1.gz
                   COMMAND gzip -9n -c ${CMAKE_BINARY_DIR}/package/ostrelix.1 > ${CMAKE_BINARY_DIR}/package/ostrelix.1.gz
                   DEPENDS ${CMAKE_BINARY_DIR}/package/ostrelix.1)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/package/changelog.gz
                   COMMAND gzip -9n -c ${OSTRELIX_PACKAGE_DIR}/changelog > ${CMAKE_BINARY_DIR}/package/changelog.gz
                   DEPENDS ${OSTRELIX_PACKAGE_DIR}/changelog)
add_custom_target(ostrelix_package_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/package/ostrelix.1.gz
                                                    ${CMAKE_BINARY_DIR}/package/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/package/ostrelix.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Documentation and examples.
install(FILES ${OSTRELIX_PACKAGE_DIR}/copyright ${CMAKE_BINARY_DIR}/package/changelog.gz DESTINATION ${OSTRELIX_DOC_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/docs/settings-files.md ${CMAKE_SOURCE_DIR}/docs/real-tablet.md
              ${CMAKE_SOURCE_DIR}/docs/scenario-format.md ${CMAKE_SOURCE_DIR}/docs/trace-format.md
              ${CMAKE_SOURCE_DIR}/docs/golden-models.md ${CMAKE_SOURCE_DIR}/docs/results-store.md
              ${CMAKE_SOURCE_DIR}/docs/recordings.md ${CMAKE_SOURCE_DIR}/docs/probe-json.md
        DESTINATION ${OSTRELIX_DOC_DIR})
# Mouse mode on Wayland: a rule the station's administrator may choose to
# install (see docs/real-tablet.md); not active as shipped.
install(FILES ${CMAKE_SOURCE_DIR}/res/udev/71-ostrelix-uinput.rules DESTINATION ${OSTRELIX_DOC_DIR})
install(FILES ${OSTRELIX_PACKAGE_DIR}/examples/QC.cfg ${OSTRELIX_PACKAGE_DIR}/examples/cmd.cfg
              ${CMAKE_SOURCE_DIR}/res/demo-scenario.json ${CMAKE_SOURCE_DIR}/res/QcModels.json
              ${CMAKE_SOURCE_DIR}/docs/faulty-unit-scenario.json
        DESTINATION ${OSTRELIX_DOC_DIR}/examples)

# The Debian package: `cpack -G DEB` in the build folder after a build.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ostrelix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${OSTRELIX_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "quality-check station for pen tablets")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The long description; CPack puts the summary first and indents the lines.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Ostrelix checks pen tablets at the end of a production line. It finds an
attached tablet (USB HID, a vendor USB interface or Bluetooth LE), reads its
identity and capabilities, and shows on one window everything a production
check needs, with a canvas on which the pen draws pressure-sensitive strokes.

A built-in virtual tablet shows the station at work without hardware, and a
headless probe finds and reads a tablet from the command line.")
# The shared libraries the program and its Bluetooth LE module link give most
# dependencies (dpkg-shlibdeps reads both); what the program loads by name
# does not show there: the SVG icon engine and image plugin, the Hei font of
# the panel, and the PostgreSQL client library (loaded when a results server
# is used).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, fonts-wqy-zenhei, libpq5")
# Reload the udev rules after the access rule is installed or removed.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${OSTRELIX_PACKAGE_DIR}/postinst ${OSTRELIX_PACKAGE_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
