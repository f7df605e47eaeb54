# Run by `cmake --install` (install(SCRIPT), after the variables PENDRA_PC_*
# of cmake/PendraInstall.cmake): writes the pkg-config files for the prefix
# being installed to. Their Libs carry -Wl,-rpath,${libdir} unless the
# prefix's library folder is one the linker and the loader search anyway.
get_filename_component(_libdir "${CMAKE_INSTALL_PREFIX}/${PENDRA_PC_LIBDIR}" ABSOLUTE)
set(PENDRA_PC_RPATH "")
if(PENDRA_PC_RPATH_WANTED)
  set(PENDRA_PC_RPATH " -Wl,-rpath,\${libdir}")
  foreach(_system ${PENDRA_PC_SYSTEM_LIBDIRS})
    get_filename_component(_system "${_system}" ABSOLUTE)
    if(_libdir STREQUAL _system)
      set(PENDRA_PC_RPATH "")
    endif()
  endforeach()
endif()
foreach(_pc ${PENDRA_PC_FILES})
  configure_file(${PENDRA_PC_SOURCE_DIR}/${_pc}.pc.in ${PENDRA_PC_BINARY_DIR}/${_pc}.pc @ONLY)
endforeach()
