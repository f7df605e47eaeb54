# Build options shared by every target of the project.
set(PENDRA_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, 'address,undefined' or 'thread'")
option(PENDRA_BUILD_BENCHMARKS "Build the benchmark suite" ON)
option(PENDRA_BUILD_TREE_PATHS "Let the build tree's programs fall back to the build tree's libraries (off for packages)" ON)
option(PENDRA_LIBSTDCXX_ASSERTIONS "Check the bounds and preconditions of the standard library's containers (the test builds)" ON)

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

# The Linux binaries are hardened the way a distribution builds its own: a
# guard on every stack frame with an array or an address taken, probes that
# keep a large frame from stepping over the stack's guard page, control-flow
# protection where the processor has it, checked string and memory calls
# (_FORTIFY_SOURCE, which needs the optimiser: not in a Debug build; the
# sanitizers check those calls themselves and intercept the same functions,
# so their builds go without), position-independent executables, and a
# relocation table made read-only once the loader has bound every symbol at
# start (full RELRO). --as-needed keeps a binary from naming a library it
# uses nothing of. The package build takes the distribution's flags on top
# (dpkg-buildflags); tests/check_elf_hardening.sh checks the result.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
  add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection)
  if(NOT PENDRA_SANITIZE)
    # Level 3 also checks sizes known only at run time; GCC 12 and clang 9
    # have what it needs. A level set before (a distribution's) goes.
    set(_fortify_level 2)
    if((CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
       OR (CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 9))
      set(_fortify_level 3)
    endif()
    add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
                        $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=${_fortify_level}>)
  endif()
  add_link_options(-Wl,-z,relro,-z,now -Wl,-z,noexecstack -Wl,--as-needed)
  if(PENDRA_LIBSTDCXX_ASSERTIONS)
    add_compile_definitions(_GLIBCXX_ASSERTIONS)
  endif()
endif()
