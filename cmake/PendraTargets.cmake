# Helpers that keep the per-folder build files short.

set(PENDRA_SOURCE_ROOT ${CMAKE_SOURCE_DIR})

# pendra_include_root(target PUBLIC|PRIVATE|INTERFACE path...): lets `target`
# (and, unless PRIVATE, whatever links it) include the files under each path
# of the source tree by their path from the source root, as in
# "framework/utils/text.h", and nothing else of the tree. There is no
# include folder for the whole tree: each target's root holds links to its
# own paths only, so an include that reaches into a floor the target does
# not link fails to compile.
function(pendra_include_root target scope)
  set(root ${CMAKE_BINARY_DIR}/include-roots/${target})
  foreach(path ${ARGN})
    if(NOT EXISTS ${root}/${path})
      get_filename_component(parent ${root}/${path} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${path} ${root}/${path} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()

# pendra_sources(out_var dir...): the non-test sources of the given folders.
function(pendra_sources out)
  set(result)
  foreach(dir ${ARGN})
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cc)
    list(FILTER found EXCLUDE REGEX "_test\\.cc$")
    list(APPEND result ${found})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# pendra_tests(out_var dir...): the *_test.cc sources of the given folders.
function(pendra_tests out)
  set(result)
  foreach(dir ${ARGN})
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*_test.cc)
    list(APPEND result ${found})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# The cases the Windows run leaves out, as one negative GoogleTest filter:
# the first word of each line of tools/windows/linux-only-tests.txt.
if(CMAKE_CROSSCOMPILING)
  set(_exclusions_file ${CMAKE_SOURCE_DIR}/tools/windows/linux-only-tests.txt)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_exclusions_file})
  file(STRINGS ${_exclusions_file} _exclusion_lines REGEX "^[^# \t]")
  set(_patterns)
  foreach(line ${_exclusion_lines})
    string(REGEX MATCH "^[^ \t]+" pattern "${line}")
    list(APPEND _patterns ${pattern})
  endforeach()
  list(JOIN _patterns ":" _joined)
  set(PENDRA_CROSS_TEST_FILTER "--gtest_filter=-${_joined}")
endif()

# What the test programs' own sources are compiled with. Most of their build
# time is GoogleTest's templates: in an optimised build they are optimised
# less and carry line tables only (the code under test keeps the build's
# flags), which takes about 40% off that time. A precompiled header that does
# not fit a program's flags would be parsed again in silence: as an error it
# shows at once.
add_library(pendra_test_flags INTERFACE)
target_compile_options(pendra_test_flags INTERFACE -Winvalid-pch $<$<NOT:$<CONFIG:Debug>>:-O1 -g1>)

# GoogleTest and the standard headers every test uses cost about two seconds
# a source to parse: they are parsed once for the whole build, by a program
# of their own that every test program takes its precompiled header from (it
# is an executable so that it is compiled with the test programs' flags).
set(_pch_main ${CMAKE_BINARY_DIR}/pendra_test_pch.cc)
if(NOT EXISTS ${_pch_main})
  file(WRITE ${_pch_main} "int main() { return 0; }\n")
endif()
add_executable(pendra_test_pch ${_pch_main})
target_link_libraries(pendra_test_pch PRIVATE GTest::gmock GTest::gtest pendra_warnings pendra_test_flags)
set(_cxx $<COMPILE_LANGUAGE:CXX>)
target_precompile_headers(pendra_test_pch PRIVATE $<${_cxx}:<gmock/gmock.h$<ANGLE-R>> $<${_cxx}:<gtest/gtest.h$<ANGLE-R>>
                                                 $<${_cxx}:<filesystem$<ANGLE-R>> $<${_cxx}:<fstream$<ANGLE-R>>
                                                 $<${_cxx}:<memory$<ANGLE-R>> $<${_cxx}:<string$<ANGLE-R>>
                                                 $<${_cxx}:<vector$<ANGLE-R>>)

# pendra_test_executable(name SOURCES ... LIBS ... [SLOW_CASES ...]
# [UNPRIVILEGED_CASES ...]): a
# GoogleTest program. Its cases are registered with CTest one by one, each in
# its own process; in the cross build, where every process is an emulator
# start, the program runs whole as one test, without the cases the Windows
# run leaves out. SLOW_CASES start before the others: without the times of an
# earlier run, as in a fresh clone, CTest starts cases in the order they are
# listed, and a long case started last keeps the whole run waiting.
# UNPRIVILEGED_CASES, which file modes decide, are registered once more to
# run as the user nobody when CTest runs as root (tests/run_unprivileged.sh).
function(pendra_test_executable name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;SLOW_CASES;UNPRIVILEGED_CASES" ${ARGN})
  if(NOT T_SOURCES)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} pendra_testing GTest::gmock GTest::gtest_main pendra_warnings
                                        pendra_test_flags)
  target_precompile_headers(${name} REUSE_FROM pendra_test_pch)
  # Compiled eight sources at a time: they instantiate the same GoogleTest
  # templates, which takes half the test programs' compile time away.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name} ${PENDRA_CROSS_TEST_FILTER})
    # One Wine prefix of the run's pool each (tools/windows/test.sh): cases
    # set the prefix's registry, so two programs never share one.
    set_tests_properties(${name} PROPERTIES TIMEOUT 1800 RESOURCE_GROUPS wineprefixes:1)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
    if(T_SLOW_CASES)
      set(slow_cases ${CMAKE_CURRENT_BINARY_DIR}/${name}_slow_cases.cmake)
      file(WRITE ${slow_cases} "set_tests_properties(${T_SLOW_CASES} PROPERTIES COST 1000)\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${slow_cases})
    endif()
    foreach(case ${T_UNPRIVILEGED_CASES})
      add_test(NAME ${case}.AsAnUnprivilegedUser
               COMMAND ${PROJECT_SOURCE_DIR}/tests/run_unprivileged.sh $<TARGET_FILE:${name}> --gtest_filter=${case})
      set_tests_properties(${case}.AsAnUnprivilegedUser PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
    endforeach()
  endif()
endfunction()

# pendra_export_header(target BASE header): a component's generated export
# header, zel/<subdir>/export.h, seen by the target and whatever links it.
include(GenerateExportHeader)
function(pendra_export_header target base header)
  set(folder ${CMAKE_BINARY_DIR}/export-headers/${target})
  generate_export_header(${target} BASE_NAME ${base} EXPORT_MACRO_NAME ${base}_API
                         EXPORT_FILE_NAME ${folder}/${header})
  target_include_directories(${target} PUBLIC ${folder})
endfunction()
