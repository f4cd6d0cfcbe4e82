# The Debian package quendal_<version>_<arch>.deb of the installed layout (cmake/Install.cmake),
# made by CPack from the normal build folder: scripts/package builds, runs cpack and checks the
# result with lintian, desktop-file-validate and appstreamcli.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quendal)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Quendal developers <quendal@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "save a video from its watch page and convert it for a device")
# The extended description, wrapped for an 80-column terminal (CPack keeps the lines as they are).
file(READ "${PROJECT_SOURCE_DIR}/resources/debian/description" CPACK_PACKAGE_DESCRIPTION)
string(STRIP "${CPACK_PACKAGE_DESCRIPTION}" CPACK_PACKAGE_DESCRIPTION)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the executables link (dpkg-shlibdeps), and the ffmpeg (with ffprobe) the encoder runs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg")
# "Open..." and "About..." ask xdg-open; the window is drawn in Tahoma when Wine's fonts are there.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, fonts-wine")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
