# Build options shared by every target of the project.
set(PENDRA_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, 'address,undefined' or 'thread'")
option(PENDRA_BUILD_BENCHMARKS "Build the benchmark suite" ON)

# Warnings are errors for our own code only; generated protobuf code is
# compiled without them (see PendraProto.cmake).
add_library(pendra_warnings INTERFACE)
target_compile_options(pendra_warnings INTERFACE -Wall -Wextra -Werror -Wno-unused-parameter)

if(PENDRA_SANITIZE)
  add_compile_options(-fsanitize=${PENDRA_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${PENDRA_SANITIZE})
  # clang links its sanitizer runtime into executables only, so shared
  # libraries linked with --no-undefined would miss it: share the runtime.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir
                    OUTPUT_VARIABLE PENDRA_SANITIZER_RUNTIME_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
    add_link_options(-shared-libsan -Wl,-rpath,${PENDRA_SANITIZER_RUNTIME_DIR})
  endif()
endif()

# GCC's interprocedural register allocation lets a caller rely on the
# registers that its object's own copy of an inline (COMDAT) function leaves
# alone; the PE linker keeps any one object's copy, which may use others, so
# the caller finds a register changed under it. The fault comes and goes with
# the order of the objects in a link (a gmock matcher read as empty in the
# utilities' test program), so the cross build does without that allocation.
if(MINGW)
  add_compile_options(-fno-ipa-ra)
endif()

# The Windows binaries are hardened: a relocatable image that the loader
# places at a random base (it needs its relocations), no execution from data
# pages, and a stack guard in every function with an array or an address
# taken (high-entropy addresses are for 64-bit images only). The guard's
# code comes from GCC's libssp, linked in statically so that the set ships
# no fourth runtime DLL; given to the compiler alone, the flag does not make
# the driver import libssp-0.dll. A DLL that exports all its symbols
# (zelUtils.dll) must not export the guard's, which every other binary has
# of its own.
if(MINGW)
  add_compile_options(-fstack-protector-strong)
  add_link_options(-Wl,--dynamicbase,--nxcompat -Wl,--exclude-libs,libssp.a)
  string(APPEND CMAKE_C_STANDARD_LIBRARIES " -l:libssp.a")
  string(APPEND CMAKE_CXX_STANDARD_LIBRARIES " -l:libssp.a")
endif()
