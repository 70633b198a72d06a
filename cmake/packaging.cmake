# Two Debian packages from one build: quorvane-batch (the "batch" component, no Qt) and quorvane
# (the "window" component). Their library dependencies come from dpkg-shlibdeps, so they follow
# whatever the binaries really link; only what no binary links is named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quorvane developers")
set(CPACK_PACKAGE_CONTACT "Quorvane developers <maintainers@quorvane.invalid>")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL batch)
if(QV_GUI)
  list(APPEND CPACK_COMPONENTS_ALL window)
endif()

# <name>_<version>_<arch>.deb: DEB-DEFAULT leaves the revision out while none is set.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_BATCH_PACKAGE_NAME quorvane-batch)
set(CPACK_DEBIAN_BATCH_PACKAGE_SUGGESTS "parallel, bash-completion")
string(CONCAT CPACK_COMPONENT_BATCH_DESCRIPTION
  "resize folders of photos into progressive JPEG files (command line)\n"
  "quorvane-batch fits every JPEG, TIFF and BMP photo of a folder tree to a\n"
  "chosen size, optionally applies a few effects, and writes each as a progressive\n"
  "JPEG at the same place under a target folder, keeping the JPEG metadata. It\n"
  "converts several photos at once, writes a JSON Lines record per photo and splits\n"
  "large runs into shards for GNU parallel, Slurm or Kubernetes.")

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME quorvane)
# Qt loads its platform plugin (xcb, wayland) at run time, so no linked library names it; the
# window's texts are Chinese and need a CJK font to show as anything but boxes.
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-noto-cjk")
set(CPACK_DEBIAN_WINDOW_PACKAGE_SUGGESTS quorvane-batch)
string(CONCAT CPACK_COMPONENT_WINDOW_DESCRIPTION
  "resize folders of photos into progressive JPEG files (window)\n"
  "Quorvane loads every JPEG, TIFF and BMP photo of a folder, fits it to the\n"
  "chosen size, optionally applies a few effects, and writes it as a progressive\n"
  "JPEG at the same place under a target folder, keeping the JPEG markers, EXIF\n"
  "and IPTC data.")

include(CPack)
