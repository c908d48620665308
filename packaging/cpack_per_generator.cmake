# The .deb installs under /usr; the tarball holds the tree from its top.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
else()
  set(CPACK_PACKAGING_INSTALL_PREFIX /)
  set(CPACK_PACKAGE_FILE_NAME quom-${CPACK_PACKAGE_VERSION}-linux-x86_64)
endif()
