# Packages: a .deb for everyone (the package manager updates it) and the self-updating
# tarball (the installed tree, which the program's updater unpacks beside the running
# version). `scripts/release VERSION` builds both and signs the tarball.

include(GNUInstallDirs)
set(quom_packaging ${PROJECT_SOURCE_DIR}/packaging)

# The icon in the hicolor sizes, rendered from the SVG at build time, and the SVG itself.
find_program(QUOM_RSVG_CONVERT rsvg-convert REQUIRED)
set(quom_icon_svg ${PROJECT_SOURCE_DIR}/app/icons/quom.svg)
set(quom_icon_files "")
foreach(size 16 24 32 48 64 128 256 512)
  set(png ${CMAKE_BINARY_DIR}/icons/hicolor/${size}x${size}/apps/com.tarnbridge.quom.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/hicolor/${size}x${size}/apps
    COMMAND ${QUOM_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${quom_icon_svg}
    DEPENDS ${quom_icon_svg}
    COMMENT "Rendering the ${size}px icon"
    VERBATIM)
  list(APPEND quom_icon_files ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(quom_icons ALL DEPENDS ${quom_icon_files})
install(FILES ${quom_icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME com.tarnbridge.quom.svg)

configure_file(${quom_packaging}/com.tarnbridge.quom.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/packaging/com.tarnbridge.quom.metainfo.xml @ONLY)
install(TARGETS quom RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${quom_packaging}/com.tarnbridge.quom.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_BINARY_DIR}/packaging/com.tarnbridge.quom.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The autostart entry belongs in /etc/xdg/autostart; the tarball carries it as etc/xdg/autostart.
install(CODE "
  if(CMAKE_INSTALL_PREFIX MATCHES \"/usr$\")
    set(quom_autostart \"\${CMAKE_INSTALL_PREFIX}/../etc/xdg/autostart\")
  else()
    set(quom_autostart \"\${CMAKE_INSTALL_PREFIX}/etc/xdg/autostart\")
  endif()
  file(INSTALL \"${quom_packaging}/com.tarnbridge.quom-autostart.desktop\" DESTINATION \"\${quom_autostart}\"
       RENAME com.tarnbridge.quom.desktop)
")

# Only the tarball carries the installer for a user's own, self-updating copy.
install(CODE "
  if(NOT CMAKE_INSTALL_PREFIX MATCHES \"/usr$\")
    file(INSTALL \"${quom_packaging}/install-for-user.sh\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/quom\"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
")

set(CPACK_PACKAGE_NAME quom)
set(CPACK_PACKAGE_VENDOR Tarnbridge)
set(CPACK_PACKAGE_CONTACT "Tarnbridge <quom@tarnbridge.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Instant replay for voice chat")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_STRIP_FILES ON)
# The tarball is the installed tree itself: bin/quom at its top.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Instant replay for voice chat
 QUOM keeps the last seconds of a voice chat and your microphone in memory and
 saves them as a clip on a hotkey, with a library, an editor and exports.")
set(CPACK_PROJECT_CONFIG_FILE ${quom_packaging}/cpack_per_generator.cmake)
include(CPack)

# Builds both packages and checks their entries, their files and the packaged program.
add_test(NAME packages COMMAND ${PROJECT_SOURCE_DIR}/tests/packaging/packages_test.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
set_tests_properties(packages PROPERTIES LABELS package TIMEOUT 600)
