# The Debian package, checked the way a user's desktop finds it. scripts/package packs this build
# folder (and runs lintian, desktop-file-validate and appstreamcli on the package); then
# package_test_InstalledPackage unpacks it into a temporary root and runs the programs there.
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE quendal_arch OUTPUT_STRIP_TRAILING_WHITESPACE)
set(quendal_package_dir "${CMAKE_BINARY_DIR}/tests/package")
add_test(NAME package_build COMMAND ${QUENDAL_TEST_LAUNCHER} "${PROJECT_SOURCE_DIR}/scripts/package" --no-build --output "${quendal_package_dir}")
set_tests_properties(package_build PROPERTIES FIXTURES_SETUP quendal_package TIMEOUT 300
                                              ENVIRONMENT "QUENDAL_BUILD_DIR=${CMAKE_BINARY_DIR}")
set_property(TEST package_test_InstalledPackage APPEND PROPERTY ENVIRONMENT
             "QUENDAL_PACKAGE=${quendal_package_dir}/quendal_${QUENDAL_PACKAGE_VERSION}_${quendal_arch}.deb")
set_tests_properties(package_test_InstalledPackage PROPERTIES FIXTURES_REQUIRED quendal_package)
