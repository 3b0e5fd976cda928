# cpack -G DEB (from the build folder) makes a Debian package of what the install rules install.
set(CPACK_PACKAGE_NAME pelimor)
set(CPACK_PACKAGE_VENDOR "The Pelimor developers")
# A placeholder address until the project has one of its own.
set(CPACK_PACKAGE_CONTACT "The Pelimor developers <pelimor@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "study tomographic projection on a grid of cells")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Pelimor lays one straight ray through the centre of an N x N grid of cells\n"
       "at an angle, measures the exact length of the ray inside every cell, draws\n"
       "the grid with the cells the ray meets highlighted, and writes a log line\n"
       "that spells out the ray sum, term by term. A timed sweep repeats this for a\n"
       "run of angles. The command-line tool pelimor-cli runs the same passes\n"
       "without a window.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}_${PROJECT_VERSION}_amd64)

set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its platform plugin at run time, which shlibdeps cannot see.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# Directories 0755 whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
include(CPack)
