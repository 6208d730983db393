# The Debian package: `cpack -G DEB` in the build folder (scripts/dev.sh
# package) turns the install tree into kelvaro_<version>_<arch>.deb under
# /usr. Only what has install rules goes in: the programs, kelvaro, the
# packaged files, ONNX Runtime and the desktop files; tests and benchmarks
# have none.
if(WIN32)
  return()
endif()

# Debian's own documents of a package: who made it and under what terms, and
# its history (compressed, as Debian ships it).
set(KELVARO_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/desktop/changelog.gz)
add_custom_command(OUTPUT ${KELVARO_CHANGELOG_GZ}
  COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/linux/changelog > ${KELVARO_CHANGELOG_GZ}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/linux/changelog)
add_custom_target(kelvaro_changelog ALL DEPENDS ${KELVARO_CHANGELOG_GZ})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/copyright ${KELVARO_CHANGELOG_GZ}
  DESTINATION share/doc/kelvaro)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/lintian-overrides
  DESTINATION share/lintian/overrides RENAME kelvaro)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvaro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Kelvaro)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Arabic-first desktop image tools")
set(CPACK_PACKAGE_DESCRIPTION
  "A family of small image tools with a right-to-left Arabic interface, each a\n"
  "program of its own: collage, background removal, passport photos,\n"
  "social-media sizes, format conversion, compression to a size and metadata\n"
  "removal; and the kelvaro command that runs their jobs without a window.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kelvaro <support@kelvaro.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${KELVARO_SITE})
# Depends from the shared libraries the programs and ONNX Runtime link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl is opened on the first transfer (net/http.cpp), libheif and
# libde265 on the first HEIF picture (imaging/heif_library.cpp), instead of
# linked, so dpkg-shlibdeps cannot see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4, libheif1, libde265-0")
# What the programs start or load by name rather than link: drops, the
# clipboard, opening results.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "tkdnd, xclip, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
