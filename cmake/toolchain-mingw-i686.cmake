# Cross build for 32-bit Windows with Debian's MinGW-w64 (posix threads),
# tested under Wine.
#
# The third-party libraries come from tools/windows/build-deps.sh, which
# builds them with this same file into a cache outside the work tree; its
# prefix is PENDRA_MINGW_PREFIX, which tools/windows/env.sh sets (root's
# cache by default). protoc stays the host's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(PENDRA_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${PENDRA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PENDRA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${PENDRA_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${PENDRA_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${PENDRA_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")

if(NOT PENDRA_MINGW_PREFIX)
  if(DEFINED ENV{PENDRA_MINGW_PREFIX})
    set(PENDRA_MINGW_PREFIX $ENV{PENDRA_MINGW_PREFIX})
  else()
    set(PENDRA_MINGW_PREFIX /var/cache/pendra-mingw/prefix)
  endif()
endif()
set(PENDRA_MINGW_PREFIX ${PENDRA_MINGW_PREFIX} CACHE PATH "Prefix of the cross-built dependencies")
# try_compile projects see only the cache, so hand the prefix on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PENDRA_MINGW_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${PENDRA_MINGW_TRIPLET} ${PENDRA_MINGW_PREFIX})
set(CMAKE_PREFIX_PATH ${PENDRA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} ${PENDRA_MINGW_PREFIX}/lib/pkgconfig:${PENDRA_MINGW_PREFIX}/share/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Test programs and add_test commands run under Wine.
get_filename_component(_pendra_source_root ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${_pendra_source_root}/tools/windows/wine-run.sh)
