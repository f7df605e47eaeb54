# Third-party packages of the Windows cross build: the libraries that
# tools/windows/build-deps.sh built from Debian's sources into
# PENDRA_MINGW_PREFIX, Boost and CLI11 from the host's headers (linked into
# the prefix), and the host's protoc. The targets carry the names that the
# native build gets from its find modules, so the build files need no
# second spelling.
if(NOT EXISTS ${PENDRA_MINGW_PREFIX}/lib/libprotobuf-lite.a)
  message(FATAL_ERROR "No cross-built dependencies in ${PENDRA_MINGW_PREFIX}: run tools/windows/build-deps.sh")
endif()

# The version resources are resource scripts.
enable_language(RC)

# Only the lite runtime is built, without protobuf's package files.
add_library(protobuf::libprotobuf-lite STATIC IMPORTED)
set_target_properties(protobuf::libprotobuf-lite PROPERTIES
  IMPORTED_LOCATION ${PENDRA_MINGW_PREFIX}/lib/libprotobuf-lite.a
  INTERFACE_INCLUDE_DIRECTORIES ${PENDRA_MINGW_PREFIX}/include)
find_program(PENDRA_HOST_PROTOC protoc REQUIRED NO_CMAKE_FIND_ROOT_PATH)
add_executable(protobuf::protoc IMPORTED)
set_target_properties(protobuf::protoc PROPERTIES IMPORTED_LOCATION ${PENDRA_HOST_PROTOC})

find_package(jsoncpp CONFIG REQUIRED)
add_library(PkgConfig::JSONCPP INTERFACE IMPORTED)
set_target_properties(PkgConfig::JSONCPP PROPERTIES INTERFACE_LINK_LIBRARIES jsoncpp_static)

find_package(CURL CONFIG REQUIRED)
find_package(GTest CONFIG REQUIRED)
find_package(Threads REQUIRED)

# Boost.Signals2 and the Windows Boost.Thread mutex are header-only.
add_library(Boost::thread INTERFACE IMPORTED)
set_target_properties(Boost::thread PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${PENDRA_MINGW_PREFIX}/include
  INTERFACE_COMPILE_DEFINITIONS "BOOST_ALL_NO_LIB")

add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
set_target_properties(PkgConfig::HTTPLIB PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${PENDRA_MINGW_PREFIX}/include
  INTERFACE_LINK_LIBRARIES ws2_32)

add_library(CLI11::CLI11 INTERFACE IMPORTED)
set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${PENDRA_MINGW_PREFIX}/include)

# Every program and DLL lands in one folder, beside the compiler's runtime
# DLLs, so that Windows finds them all there. The runtime is shared (not
# linked statically) because exceptions cross the DLL boundaries.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
file(MAKE_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
foreach(dll libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE dll_path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${dll_path}" OR NOT EXISTS "${dll_path}")
    message(FATAL_ERROR "The compiler's runtime DLL ${dll} was not found")
  endif()
  file(COPY ${dll_path} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
endforeach()

# DLLs carry their plain names (pendra.dll, not libpendra.dll).
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_IMPORT_LIBRARY_PREFIX "")
