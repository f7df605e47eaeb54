# What `cmake --install` puts in a prefix, and the Debian package of each
# part (debian/, built by tools/package/build.sh):
#
#   lib/<arch>/libpendra.so.1           the module, and libpendra_c.so.1 its C
#                                       interface (libpendra1)
#   lib/<arch>/pendra/lib*.so.1         the components and utilities it loads,
#                                       private to it (libpendra1)
#   include/zel/                        the SDK headers (libpendra-dev)
#   lib/<arch>/libpendra.so, libpendra_c.so, cmake/pendra/, pkgconfig/
#                                       for building hosts (libpendra-dev)
#   bin/pendractl, incident-server, libexec/pendra/zelSender,
#   share/man/man1/, share/man/man8/pendrad.8, share/man/man5/pendrad.conf.5,
#   lib/systemd/system/incident-server.service,
#   share/bash-completion/completions/pendractl
#                                       the tools (pendra-tools)
#   sbin/pendra-server, share/man/man8/pendra-server.8,
#   lib/systemd/system/pendra-server.service   (pendra-server)
#   sbin/pendrad, share/man/man8/pendrad.8     (pendrad)
#   share/pendra/submission.proto       the submission message (libpendra-dev)
#
# Every binary finds the libraries it needs relative to itself ($ORIGIN), so
# an installed host needs no LD_LIBRARY_PATH.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(PENDRA_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/pendra)

# RUNPATHs. CMake pads a build tree's RUNPATH with an empty entry, room for
# the installed one that it writes over it at install; the loader reads an
# empty entry as the current folder, where anyone may have put a library.
# On Linux each shipped binary is therefore linked with the build tree's
# library folders as they are (no padding, as no install rule changes them)
# and given its installed RUNPATH, relative to itself ($ORIGIN), by patchelf
# once installed. The build tree's folders are absolute, so that tests may
# run a copy of a program from elsewhere; in a build for packages
# (PENDRA_BUILD_TREE_PATHS off) relative to the binary, so that two builds
# of one tree in two folders give the same files.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  find_program(PENDRA_PATCHELF patchelf REQUIRED)
  set(PENDRA_BUILD_LIBRARY_FOLDERS framework/pendra framework/utils components/pkt2 components/zeltrace
                                   components/zelproperty)
endif()

# pendra_runpath(target destination runpath component): the RUNPATH that
# `target`, installed into `destination` by `component`, carries there.
function(pendra_runpath target destination runpath component)
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${runpath}")
    return()
  endif()
  get_target_property(folder ${target} BINARY_DIR)
  set(build_runpath)
  foreach(library_folder ${PENDRA_BUILD_LIBRARY_FOLDERS})
    file(RELATIVE_PATH relative ${folder} ${CMAKE_BINARY_DIR}/${library_folder})
    if(PENDRA_BUILD_TREE_PATHS)
      list(APPEND build_runpath ${CMAKE_BINARY_DIR}/${library_folder})
    elseif(relative STREQUAL "")
      list(APPEND build_runpath "$ORIGIN")
    else()
      list(APPEND build_runpath "$ORIGIN/${relative}")
    endif()
  endforeach()
  list(JOIN build_runpath ":" build_runpath)
  set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${build_runpath}")
  install(CODE "execute_process(COMMAND \"${PENDRA_PATCHELF}\" --set-rpath \"${runpath}\"
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>\"
                  COMMAND_ERROR_IS_FATAL ANY)" COMPONENT ${component})
endfunction()
set(PENDRA_DATADIR ${CMAKE_INSTALL_DATADIR}/pendra)
file(RELATIVE_PATH _bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})

# pendra_install_private_library(target): a library of the module's own, in
# the private folder, with its SONAME version and no development link.
function(pendra_install_private_library target)
  set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}
                                             SOVERSION ${PROJECT_VERSION_MAJOR})
  # On Windows no host links them: their import libraries are not installed.
  install(TARGETS ${target}
          LIBRARY DESTINATION ${PENDRA_PRIVATE_LIBDIR} COMPONENT runtime NAMELINK_SKIP
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
          ARCHIVE DESTINATION ${PENDRA_PRIVATE_LIBDIR} COMPONENT private_import_libraries EXCLUDE_FROM_ALL)
  pendra_runpath(${target} ${PENDRA_PRIVATE_LIBDIR} "$ORIGIN" runtime)
endfunction()

foreach(library zel_utils zelproperty zeltrace pkt2)
  pendra_install_private_library(${library})
endforeach()

# The module: hosts link it (or load it) by its SONAME.
target_include_directories(pendra INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set(_public_libraries pendra)
if(TARGET pendra_c)
  target_include_directories(pendra_c INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  list(APPEND _public_libraries pendra_c)
endif()
install(TARGETS ${_public_libraries} EXPORT pendraTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
pendra_runpath(pendra ${CMAKE_INSTALL_LIBDIR} "$ORIGIN/pendra" runtime)
if(TARGET pendra_c)
  pendra_runpath(pendra_c ${CMAKE_INSTALL_LIBDIR} "$ORIGIN:$ORIGIN/pendra" runtime)
endif()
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

# The manual pages, with the build's version in their title lines.
set(PENDRA_MAN_DIR ${CMAKE_BINARY_DIR}/man)
file(GLOB _man_pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/doc/man/*.[1-8])
foreach(page ${_man_pages})
  get_filename_component(_name ${page} NAME)
  file(READ ${page} _text)
  string(REGEX REPLACE "^(\\.TH [^\n]*)\"pendra [^\"]*\"" "\\1\"pendra ${PROJECT_VERSION}\"" _text "${_text}")
  set(_old "")
  if(EXISTS ${PENDRA_MAN_DIR}/${_name})
    file(READ ${PENDRA_MAN_DIR}/${_name} _old)
  endif()
  if(NOT _old STREQUAL _text)
    file(WRITE ${PENDRA_MAN_DIR}/${_name} "${_text}")
  endif()
endforeach()

# The tools, with their manual pages. The reference server is no part of
# the Windows set. On Linux zelSender, which only the library starts, lies
# in the program folder of an installed system, libexec/pendra; the
# daemons, whose manual pages are of section 8, in sbin.
set(PENDRA_PROGRAM_FOLDER ${CMAKE_INSTALL_BINDIR})
if(NOT WIN32)
  set(PENDRA_PROGRAM_FOLDER ${CMAKE_INSTALL_LIBEXECDIR}/pendra)
endif()
set(_tools zelSender)
set(_tool_folders ${PENDRA_PROGRAM_FOLDER})
foreach(tool incident-server pendractl pendra-server pendrad)
  if(NOT WIN32 AND TARGET ${tool})
    list(APPEND _tools ${tool})
    if(tool MATCHES "^pendra(-server|d)$")
      list(APPEND _tool_folders ${CMAKE_INSTALL_SBINDIR})
    else()
      list(APPEND _tool_folders ${CMAKE_INSTALL_BINDIR})
    endif()
  endif()
endforeach()
# pendractl loads the module installed beside it.
if(TARGET pendractl)
  target_compile_definitions(pendractl PRIVATE
    PENDRACTL_INSTALLED_LIBRARY="${_bin_to_lib}/$<TARGET_SONAME_FILE_NAME:pendra>")
endif()
foreach(tool folder IN ZIP_LISTS _tools _tool_folders)
  file(RELATIVE_PATH _to_lib /${folder} /${CMAKE_INSTALL_LIBDIR})
  install(TARGETS ${tool} RUNTIME DESTINATION ${folder} COMPONENT tools)
  pendra_runpath(${tool} ${folder} "$ORIGIN/${_to_lib}/pendra:$ORIGIN/${_to_lib}" tools)
  if(NOT WIN32)
    # Its own page and those of its files (pendrad.8, pendrad.conf.5).
    file(GLOB _pages ${PENDRA_MAN_DIR}/${tool}.[1-8] ${PENDRA_MAN_DIR}/${tool}.*.[1-8])
    foreach(page ${_pages})
      string(REGEX MATCH "[1-8]$" _section ${page})
      install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${_section} COMPONENT tools)
    endforeach()
  endif()
endforeach()

# pendrad's configuration file, every key at its default, for the
# administrator to edit (a conffile of the Debian package). Under the prefix
# /usr it is /etc/pendra; any other prefix keeps it inside, so that an
# install into a folder (`cmake --install --prefix DIR`) writes nothing
# outside it.
if(TARGET pendrad)
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(_pendrad_config_folder ${CMAKE_INSTALL_FULL_SYSCONFDIR}/pendra)
  else()
    set(_pendrad_config_folder ${CMAKE_INSTALL_SYSCONFDIR}/pendra)
  endif()
  install(FILES ${CMAKE_SOURCE_DIR}/pendrad/pendrad.conf DESTINATION ${_pendrad_config_folder} COMPONENT tools)
endif()

if(TARGET pendractl)
  install(FILES ${CMAKE_SOURCE_DIR}/tools/pendractl/pendractl.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME pendractl COMPONENT tools)
endif()

# The systemd units, one per service, named after the program they start;
# each names its program by the installed path, which is known only when
# installing (`cmake --install --prefix`). The Debian packages put each unit
# in the package of the same name.
set(PENDRA_UNITS tools/incident-server/incident-server.service server/pendra-server.service
                 pendrad/pendrad.service)
if(NOT WIN32)
  foreach(unit ${PENDRA_UNITS})
    get_filename_component(_name ${unit} NAME)
    get_filename_component(_program ${unit} NAME_WE)
    list(FIND _tools ${_program} _index)
    if(_index LESS 0)
      continue()
    endif()
    list(GET _tool_folders ${_index} _folder)
    set(_configured ${CMAKE_BINARY_DIR}/package/${_name})
    install(CODE "set(PENDRA_UNIT_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${_folder}\")
      configure_file(\"${CMAKE_SOURCE_DIR}/${unit}\" \"${_configured}\" @ONLY)" COMPONENT tools)
    install(FILES ${_configured} DESTINATION lib/systemd/system COMPONENT tools)
  endforeach()
endif()

# Everything the install rules take, without the tests (`./run package`).
add_custom_target(pendra_installed)
add_dependencies(pendra_installed ${_public_libraries} ${_tools})

if(WIN32)
  include(PendraWindowsInstall)
endif()
