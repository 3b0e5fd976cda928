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
if(PELIMOR_BUILD_PYTHON)
  # Two packages from one build: pelimor (the programs) and python3-pelimor (the module).
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL Unspecified python)
  set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME pelimor)
  set(CPACK_DEBIAN_UNSPECIFIED_FILE_NAME ${CPACK_PACKAGE_FILE_NAME}.deb)
  set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_DEPENDS ${CPACK_DEBIAN_PACKAGE_DEPENDS})
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-pelimor)
  set(CPACK_DEBIAN_PYTHON_FILE_NAME python3-pelimor_${PROJECT_VERSION}_amd64.deb)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  # The module is built for this Python and, through pybind11, NumPy's ABI.
  set(python_version ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR})
  math(EXPR python_next "${Python_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${python_version}~), python3 (<< ${Python_VERSION_MAJOR}.${python_next}), python3-numpy, python3-numpy-abi9, python3-scipy")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS
      "python3-dask, python3-distributed, python3-tqdm, python3-skimage, python3-matplotlib, python3-h5py")
  set(CPACK_COMPONENT_UNSPECIFIED_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
  string(CONCAT CPACK_DEBIAN_PYTHON_DESCRIPTION
         "This package holds pelimor, Pelimor's Python module. It gives the exact\n"
         "ray chords to NumPy and SciPy: sinograms of parallel beams, the system\n"
         "matrix as a SciPy sparse matrix, reconstructions with a callback after\n"
         "each iteration, the pass's cell table, radon and iradon in scikit-image's\n"
         "conventions, and stacks of slices that run under Dask.")
endif()
# Directories 0755 whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
include(CPack)
