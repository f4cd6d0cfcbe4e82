# The Debian package quendal_<version>+deb<release>_<arch>.deb of the installed layout (cmake/Install.cmake),
# made by CPack from the normal build folder: scripts/package builds, runs cpack and checks the
# result with lintian, desktop-file-validate and appstreamcli.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quendal)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
# One package for each Debian release: its dependencies are the release's own (the shared-library
# scan below), so its version and file name say which release it is for: 2.8.0+deb12 on Debian 12,
# 2.8.0+deb13 on Debian 13 (which sorts higher, so an upgraded system takes the newer one).
file(STRINGS /etc/os-release quendal_os_version_id REGEX "^VERSION_ID=")
string(REGEX REPLACE "^VERSION_ID=\"?([0-9]+).*$" "\\1" quendal_debian_release "${quendal_os_version_id}")
if(quendal_debian_release MATCHES "^[0-9]+$")
    set(QUENDAL_PACKAGE_VERSION "${PROJECT_VERSION}+deb${quendal_debian_release}")
else() # a release without a number (testing, unstable): the plain version
    set(QUENDAL_PACKAGE_VERSION "${PROJECT_VERSION}")
endif()
set(CPACK_DEBIAN_PACKAGE_VERSION "${QUENDAL_PACKAGE_VERSION}")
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
# "Open..." and "About..." ask xdg-open; the window is drawn in Tahoma when Wine's fonts are there;
# the encoder shuts ffmpeg in with bubblewrap (else Landlock and seccomp, else the limits alone).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, fonts-wine, bubblewrap")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
