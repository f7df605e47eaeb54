# Debian packages made by cpack from the install rules (PendraInstall.cmake),
# one per component: libpendra1 (the module and its private libraries),
# libpendra-dev (headers, the CMake package, pkg-config files, the link
# names) and pendra-tools (pendractl with its bash completion, incident-server
# with its systemd unit, zelSender). Built with
# the prefix /usr (`./run package`), so that the libraries land in the
# multiarch folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pendra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "pendra developers <pendra@localhost>")
# Each package's description is its own summary line, then this text.
set(CPACK_PACKAGE_DESCRIPTION
    "pendra holds suspicious files until the back end gives a verdict. It keeps\none small entry file per file hash, asks the back end's incident service for\na verdict, hands prepared submissions to a submitter program and tells its\nhost through signals.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The private libraries come with libpendra1; dpkg-shlibdeps finds them there.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/framework/utils ${CMAKE_BINARY_DIR}/components/pkt2
                                                ${CMAKE_BINARY_DIR}/components/zeltrace
                                                ${CMAKE_BINARY_DIR}/components/zelproperty
                                                ${CMAKE_BINARY_DIR}/framework/pendra)

set(_exact "(= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libpendra1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "pendra module: the library hosts load, and the libraries it loads\n${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libpendra-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libpendra1 ${_exact}")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "pendra module: headers, CMake package and pkg-config files for hosts\n${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME pendra-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libpendra1 ${_exact}")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
    "pendra module: pendractl, the reference incident server, the submitter\n${CPACK_PACKAGE_DESCRIPTION}")
include(CPack)
