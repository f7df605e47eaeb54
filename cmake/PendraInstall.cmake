# What `cmake --install` puts in a prefix, and the Debian packages made from
# it (cpack, see PendraPackage.cmake):
#
#   lib/<arch>/libpendra.so.1           the module, and libpendra_c.so.1 its C
#                                       interface (libpendra1)
#   lib/<arch>/pendra/lib*.so.1         the components and utilities it loads,
#                                       private to it (libpendra1)
#   include/zel/                        the SDK headers (libpendra-dev)
#   lib/<arch>/libpendra.so, libpendra_c.so, cmake/pendra/, pkgconfig/
#                                       for building hosts (libpendra-dev)
#   bin/pendractl, incident-server, zelSender, share/man/man1/,
#   share/man/man8/pendrad.8, share/man/man5/pendrad.conf.5,
#   lib/systemd/system/incident-server.service,
#   share/bash-completion/completions/pendractl
#                                       the tools (pendra-tools)
#   share/pendra/submission.proto       the submission message (libpendra-dev)
#
# Every binary finds the libraries it needs relative to itself ($ORIGIN), so
# an installed host needs no LD_LIBRARY_PATH.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(PENDRA_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/pendra)
set(PENDRA_DATADIR ${CMAKE_INSTALL_DATADIR}/pendra)
file(RELATIVE_PATH _bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})

# pendra_install_private_library(target): a library of the module's own, in
# the private folder, with its SONAME version and no development link.
function(pendra_install_private_library target)
  set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}
                                             SOVERSION ${PROJECT_VERSION_MAJOR}
                                             INSTALL_RPATH "$ORIGIN")
  # On Windows no host links them: their import libraries are not installed.
  install(TARGETS ${target}
          LIBRARY DESTINATION ${PENDRA_PRIVATE_LIBDIR} COMPONENT runtime NAMELINK_SKIP
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
          ARCHIVE DESTINATION ${PENDRA_PRIVATE_LIBDIR} COMPONENT private_import_libraries EXCLUDE_FROM_ALL)
endfunction()

foreach(library zel_utils zelproperty zeltrace pkt2)
  pendra_install_private_library(${library})
endforeach()

# The module: hosts link it (or load it) by its SONAME.
set_target_properties(pendra PROPERTIES INSTALL_RPATH "$ORIGIN/pendra")
target_include_directories(pendra INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set(_public_libraries pendra)
if(TARGET pendra_c)
  set_target_properties(pendra_c PROPERTIES INSTALL_RPATH "$ORIGIN:$ORIGIN/pendra")
  target_include_directories(pendra_c INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  list(APPEND _public_libraries pendra_c)
endif()
install(TARGETS ${_public_libraries} EXPORT pendraTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/zel DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT development)
install(FILES ${CMAKE_SOURCE_DIR}/framework/backend/proto/submission.proto
        DESTINATION ${PENDRA_DATADIR} COMPONENT development)

# find_package(pendra): pendra::pendra and pendra::pendra_c.
set(_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/pendra)
install(EXPORT pendraTargets NAMESPACE pendra:: DESTINATION ${_package_dir} COMPONENT development)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/pendraConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/package/pendraConfig.cmake INSTALL_DESTINATION ${_package_dir}
                              PATH_VARS PENDRA_DATADIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/pendraConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/pendraConfig.cmake ${CMAKE_BINARY_DIR}/package/pendraConfigVersion.cmake
        DESTINATION ${_package_dir} COMPONENT development)

# pkg-config: pendra.pc and pendra-c.pc, which find the prefix from where
# they are, so that an installed tree can move. A host linked through them
# finds the library at run time without LD_LIBRARY_PATH: outside the
# system's library folders their Libs carry -Wl,-rpath,${libdir}. Whether
# the prefix is one of those is known only when installing
# (`cmake --install --prefix`), so the files are written then
# (cmake/PendraPkgConfigFiles.cmake).
file(RELATIVE_PATH PENDRA_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
set(_pc_files)
foreach(pc pendra pendra-c)
  string(REPLACE "-" "_" library ${pc})
  if(TARGET ${library})
    list(APPEND _pc_files ${pc})
  endif()
endforeach()
# The folders the linker and the loader search anyway, where an rpath is
# needless (and Debian's packages must carry none); none on Windows, whose
# loader has no rpath.
set(_pc_rpath_wanted OFF)
set(_pc_system_libdirs)
if(NOT WIN32)
  set(_pc_rpath_wanted ON)
  set(_pc_system_libdirs ${CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES} ${CMAKE_C_IMPLICIT_LINK_DIRECTORIES}
                         ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES})
endif()
install(CODE "set(PENDRA_PC_FILES \"${_pc_files}\")
  set(PENDRA_PC_SOURCE_DIR \"${CMAKE_SOURCE_DIR}/cmake\")
  set(PENDRA_PC_BINARY_DIR \"${CMAKE_BINARY_DIR}/package\")
  set(PENDRA_PC_TO_PREFIX \"${PENDRA_PC_TO_PREFIX}\")
  set(PENDRA_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(PENDRA_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(PENDRA_PC_VERSION \"${PROJECT_VERSION}\")
  set(PENDRA_PC_RPATH_WANTED ${_pc_rpath_wanted})
  set(PENDRA_PC_SYSTEM_LIBDIRS \"${_pc_system_libdirs}\")" COMPONENT development)
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/PendraPkgConfigFiles.cmake COMPONENT development)
foreach(pc ${_pc_files})
  install(FILES ${CMAKE_BINARY_DIR}/package/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT development)
endforeach()

# The tools, with their manual pages. The reference server is no part of
# the Windows set.
set(_tools zelSender)
if(NOT WIN32)
  list(APPEND _tools incident-server)
endif()
if(TARGET pendractl)
  list(APPEND _tools pendractl)
endif()
# pendractl loads the module installed beside it.
if(TARGET pendractl)
  target_compile_definitions(pendractl PRIVATE
    PENDRACTL_INSTALLED_LIBRARY="${_bin_to_lib}/$<TARGET_SONAME_FILE_NAME:pendra>")
endif()
foreach(tool ${_tools})
  set_target_properties(${tool} PROPERTIES INSTALL_RPATH "$ORIGIN/${_bin_to_lib}/pendra:$ORIGIN/${_bin_to_lib}")
  install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  if(NOT WIN32)
    install(FILES ${CMAKE_SOURCE_DIR}/doc/man/${tool}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  endif()
endforeach()

if(TARGET pendractl)
  install(FILES ${CMAKE_SOURCE_DIR}/tools/pendractl/pendractl.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME pendractl COMPONENT tools)
endif()

# pendrad's manual pages, beside the tools' ones: the daemon (8) and its
# configuration file (5). The program and its unit are installed with the
# package that carries them (not yet).
if(TARGET pendrad)
  install(FILES ${CMAKE_SOURCE_DIR}/doc/man/pendrad.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT tools)
  install(FILES ${CMAKE_SOURCE_DIR}/doc/man/pendrad.conf.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5 COMPONENT tools)
endif()

# The incident server's systemd unit names the program by its installed
# path, which is known only when installing (`cmake --install --prefix`).
if(NOT WIN32)
  set(_unit ${CMAKE_BINARY_DIR}/package/incident-server.service)
  install(CODE "set(PENDRA_UNIT_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    configure_file(\"${CMAKE_SOURCE_DIR}/tools/incident-server/incident-server.service\" \"${_unit}\" @ONLY)"
    COMPONENT tools)
  install(FILES ${_unit} DESTINATION lib/systemd/system COMPONENT tools)
endif()

# Everything the install rules take, without the tests (`./run package`).
add_custom_target(pendra_installed)
add_dependencies(pendra_installed ${_public_libraries} ${_tools})

if(WIN32)
  include(PendraWindowsInstall)
endif()
