# What `cmake --install` adds for the Windows set (tools/windows/package.sh
# makes the package of it):
#
#   bin/                 pendra.dll, pendra_c.dll, the components, zelSender.exe
#                        and the compiler's runtime DLLs they import, stripped
#   bin/.debug/*.debug   the debug information of each, which the stripped file
#                        names by a debug link (where GDB looks for it)
#   lib/                 the import libraries of pendra.dll and pendra_c.dll,
#                        pendra_c.def, the CMake package and the pkg-config
#                        files
#   include/zel/         the SDK headers
#
# The runtime DLLs are shared by every binary of the set because exceptions
# cross the DLL boundaries (PendraWindowsDependencies.cmake).
set(PENDRA_WINDOWS_RUNTIME_DLLS libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
set(_runtime_dlls)
foreach(dll ${PENDRA_WINDOWS_RUNTIME_DLLS})
  list(APPEND _runtime_dlls ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${dll})
endforeach()
install(PROGRAMS ${_runtime_dlls} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

# Runs last (the install rules of this folder run in their order, and this
# file is included after every other one): each binary's debug information
# moves to its own file, and the binary keeps a link to it. It expects a
# fresh prefix: a second run over stripped files would keep no debug
# information.
set(_shipped)
foreach(target pendra pendra_c zel_utils zelproperty zeltrace pkt2 zelSender)
  list(APPEND _shipped $<TARGET_FILE_NAME:${target}>)
endforeach()
list(APPEND _shipped ${PENDRA_WINDOWS_RUNTIME_DLLS})
install(CODE "
  set(bin \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(MAKE_DIRECTORY \"\${bin}/.debug\")
  foreach(name ${_shipped})
    message(STATUS \"Splitting debug information: \${bin}/\${name}\")
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug \"\${bin}/\${name}\" \"\${bin}/.debug/\${name}.debug\"
                    COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --strip-all \"--add-gnu-debuglink=\${bin}/.debug/\${name}.debug\"
                            \"\${bin}/\${name}\" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()" COMPONENT runtime)

# The C interface's module-definition file, from which a host of another
# toolchain makes its own import library (MSVC: lib /def:pendra_c.def
# /machine:x86); the .dll.a import libraries are for MinGW hosts.
set(_pendra_c_def ${CMAKE_BINARY_DIR}/package/pendra_c.def)
target_link_options(pendra_c PRIVATE -Wl,--output-def,${_pendra_c_def})
install(FILES ${_pendra_c_def} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
