# Installation of the programs that other folders may or may not build, and the Debian package.
#
# Folders that produce something to ship name it here once they exist: the tutorial program as the
# target quiltmere-tutorial, the example images as the folder QM_EXAMPLE_IMAGES_DIR (a cache
# variable, or a variable of examples/). Both are looked for after every folder has been read.
function(qm_install_late_parts)
  if(TARGET quiltmere-tutorial)
    install(TARGETS quiltmere-tutorial RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  set(examples "${QM_EXAMPLE_IMAGES_DIR}")
  if(NOT examples)
    get_directory_property(examples DIRECTORY ${CMAKE_SOURCE_DIR}/examples DEFINITION QM_EXAMPLE_IMAGES_DIR)
  endif()
  if(examples)
    install(DIRECTORY ${examples}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/quiltmere/Example_images)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qm_install_late_parts)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quiltmere)
set(CPACK_PACKAGE_VENDOR "Quiltmere Panorama developers")
set(CPACK_PACKAGE_CONTACT "Quiltmere Panorama developers <quiltmere@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "joins two scans, maps or photos into one image")
set(CPACK_PACKAGE_DESCRIPTION
    "Quiltmere Panorama stitches two raster images by two pairs of reference points, set by hand\n"
    "or found automatically, from a desktop program or from the command line.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QM_PROJECT_URL}")
# Linked libraries come from dpkg-shlibdeps; the Qt plugins are loaded at run time and invisible to
# it: the display connection (xcb and the other platforms) and the SVG pictures.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
include(CPack)
