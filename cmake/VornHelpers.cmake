# Build helpers shared by every folder. Subsystem folders are discovered, so adding one
# never means editing a shared list: a folder with a CMakeLists.txt is picked up.

set(VORN_WARNINGS -Wall -Wextra -Wno-unused-parameter)
# g++ is the project's compiler and its -Wall -Wextra the bar; clang builds only the
# ThreadSanitizer tree, where its style warnings (braces around subobjects, override on some
# members of a class but not all) would bury the build's log without finding anything.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  list(APPEND VORN_WARNINGS -Wno-missing-braces -Wno-inconsistent-missing-override)
endif()
# Source files per unity batch. A layer's files include many of the same layer headers, which a
# batch parses and instantiates once: a kit batch of 32 files took about a fifth less CPU time
# than its two halves of 16, and the layers have enough batches to keep two cores busy. 0 puts
# a whole layer into one translation unit: too slow for everyday builds, but it shows at once
# every file-local name that two files of a layer share, whichever batch they happen to land in
# as files are added.
set(VORN_UNITY_BATCH_SIZE 32 CACHE STRING "Source files per unity batch (0: one batch per layer)")
# Test files cost little each once their headers come precompiled, and a test program's batches
# are the last steps of a build: batches no longer than a layer's keep two cores busy to the end.
# The server's and the platform's test objects took an eighth less CPU time in batches of 16
# than of 8 (144 CPU-seconds against 164).
set(VORN_TEST_UNITY_BATCH_SIZE 16 CACHE STRING "Source files per unity batch of a test program")
# The kit's and the app's test files share most of their project headers and the shared_ptr,
# container and GoogleTest instantiations of the same kit classes, which a batch compiles once,
# and each batch loads the precompiled header once (about 1.5 CPU-seconds): their six programs of
# 13 to 25 files took about a sixth less CPU time in batches of 16 than of 8, and the kit's test
# objects a seventh less again in batches of 32 (352 CPU-seconds against 410; the longest, the
# playback program's first batch, 54 s, as long as a kit layer batch). The app's moved within
# the noise at 32 (92 against 97), so they stay at 16.
set(VORN_TEST_UNITY_BATCH_SIZE_kit 32 CACHE STRING "Source files per unity batch of a kit test program")
set(VORN_TEST_UNITY_BATCH_SIZE_app 16 CACHE STRING "Source files per unity batch of an app test program")

function(vorn_layer target layer_dir)
  add_library(${target} STATIC)
  # One include root for the whole tree: every quoted include is a full path from it.
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${VORN_WARNINGS} ${VORN_SECTION_FLAGS})
  if(VORN_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VORN_UNITY_BATCH_SIZE})
  endif()
  set_property(GLOBAL PROPERTY ${target}_HAS_SOURCES FALSE)
  # Test programs find their layer's precompiled headers through this.
  set_property(GLOBAL PROPERTY VORN_LAYER_DIR_${target} ${layer_dir})
  if(VORN_PCH)
    if(DEFINED VORN_PCH_${layer_dir})
      vorn_pch_items(items ${VORN_PCH_${layer_dir}})
    else()
      vorn_pch_items(items ${VORN_PCH_DEFAULT})
    endif()
    target_precompile_headers(${target} PRIVATE ${items})
  endif()
endfunction()

# Adds every *.cpp of the calling folder (and of the given sub-folders) to a layer library.
function(vorn_sources target)
  cmake_parse_arguments(ARG "" "" "SUBDIRS;EXCLUDE" ${ARGN})
  set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub ${ARG_SUBDIRS})
    list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp)
  endforeach()
  file(GLOB srcs CONFIGURE_DEPENDS ${patterns})
  foreach(ex ${ARG_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "${ex}")
  endforeach()
  if(srcs)
    target_sources(${target} PRIVATE ${srcs})
    set_property(GLOBAL PROPERTY ${target}_HAS_SOURCES TRUE)
  endif()
endfunction()

function(vorn_add_layer_folders layer_dir)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/${layer_dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

function(vorn_finish_layer target)
  get_property(has GLOBAL PROPERTY ${target}_HAS_SOURCES)
  if(NOT has)
    set(stub ${CMAKE_BINARY_DIR}/${target}_empty.cpp)
    file(WRITE ${stub} "// ${target} has no sources yet\n")
    target_sources(${target} PRIVATE ${stub})
  endif()
endfunction()

# Test programs are many translation units that each parse GoogleTest again, and the largest
# links of the build: unity batches share that parsing, and lighter debug information shortens
# both the compiles and the links.
function(vorn_test_build_settings name)
  if(VORN_UNITY_BUILD)
    # The batch size of the program's layer (its folder, given as a second argument) when it has one.
    set(batch ${VORN_TEST_UNITY_BATCH_SIZE})
    if(ARGC GREATER 1 AND DEFINED VORN_TEST_UNITY_BATCH_SIZE_${ARGV1})
      set(batch ${VORN_TEST_UNITY_BATCH_SIZE_${ARGV1}})
    endif()
    if(VORN_UNITY_BATCH_SIZE EQUAL 0)
      set(batch 0)
    endif()
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
    # A fixture in a test file's anonymous namespace is file-local as intended; the warning
    # only fires because a batch includes the file rather than compiling it as the main file.
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  if(VORN_TEST_DEBUG_FLAGS)
    target_compile_options(${name} PRIVATE ${VORN_TEST_DEBUG_FLAGS})
  endif()
  if(VORN_TEST_OPT_FLAGS)
    target_compile_options(${name} PRIVATE ${VORN_TEST_OPT_FLAGS})
  endif()
endfunction()

# The precompiled headers the test programs of a layer share, built once by a carrier target
# with the test programs' own flags (a precompiled header only serves compiles with the same
# options and definitions). Sets out to the carrier's name, empty when there is none.
function(vorn_test_pch out layer)
  set(${out} "" PARENT_SCOPE)
  get_property(dir GLOBAL PROPERTY VORN_LAYER_DIR_${layer})
  if(NOT VORN_PCH OR NOT dir)
    return()
  endif()
  set(carrier ${layer}_test_pch)
  if(NOT TARGET ${carrier})
    set(stub ${CMAKE_BINARY_DIR}/${carrier}.cpp)
    file(WRITE ${stub} "// Carries the precompiled headers of the ${layer} test programs.\n")
    add_library(${carrier} OBJECT ${stub})
    # The same usage requirements as a test program of the layer: the layer, the test main and
    # GoogleTest. Per-program definitions stay out: the headers never read them.
    target_link_libraries(${carrier} PRIVATE ${layer} vorn_test_main GTest::gtest GTest::gmock)
    target_compile_options(${carrier} PRIVATE ${VORN_WARNINGS})
    vorn_test_build_settings(${carrier})
    if(DEFINED VORN_TEST_PCH_${dir})
      vorn_pch_items(items ${VORN_TEST_PCH_${dir}})
    else()
      vorn_pch_items(items ${VORN_TEST_PCH_DEFAULT})
    endif()
    target_precompile_headers(${carrier} PRIVATE ${items})
  endif()
  set(${out} ${carrier} PARENT_SCOPE)
endfunction()

# How CTest runs the tests: one entry per run of neighbouring test suites
# ("<program>.<suite>+<suite>...", the default; see below), or one per test in a fresh process
# (VORN_TEST_PER_TEST=ON). Starting a test process loads every shared
# library the program names, a quarter to half a CPU-second (more under ThreadSanitizer); with
# about 2,400 tests that was about half of the test phase's CPU. The whole tree's tests measured
# 1,225 CPU-s (11:06 on 6 busy cores) as entries per test against 619 CPU-s (3:05) per suite.
# The tests leave no state behind for the next one (tests/support/TestMain.cpp resets the
# process-wide parts), so a suite runs its tests one after another in one process, and so
# do the suites of an entry: none may depend on what a suite before it left behind.
option(VORN_TEST_PER_TEST "One CTest entry, and one process, per test instead of per test suite" OFF)
# Neighbouring suites share an entry and its process: a process start cost 0.02-0.2 CPU-seconds,
# 0.2-1.3 under ThreadSanitizer (the programs that reach OpenCV's codecs and libavformat the
# most), and most suites run for less. On two cores the tree's tests took 205 CPU-seconds as 615
# suite entries, 115 as 165 entries of four and 88 as 93 of eight; the kit's sanitized programs
# 262, 167 and 143 (2026-12-17). 1 gives one entry per suite again.
set(VORN_TEST_SUITES_PER_ENTRY 8 CACHE STRING "Neighbouring test suites that share one CTest entry and process")

# One GoogleTest program per folder: every *.cpp of the calling folder.
#   vorn_test(<name> LIBS <libs...> [LABELS ...] [SUBDIRS ...] [PER_SUITE] [ONE_ENTRY])
# SUBDIRS adds the test files of other folders, below the calling one or beside it
# ("../servers"): a folder with a few test files joins a program of its floor rather than
# building one of its own, since every program's batch loads the precompiled headers and parses
# and instantiates the same layer headers again (eight small playback programs of 19 files took
# 73.5 CPU-seconds, their files as one batch 41.5). Such a folder has no CMakeLists.txt of its
# own; its files must not need a fixture folder of their own (VORN_TEST_FIXTURES names the
# calling folder's) nor repeat a file-local name of the program's other files.
# PER_SUITE keeps a program's entries per suite even with VORN_TEST_PER_TEST, for suites whose
# tests share what the suite sets up once (a server it starts). ONE_ENTRY runs the whole program
# as one entry ("<program>.all"), for a program of many suites of a few milliseconds each, whose
# process starts would be nearly all of its time: the UI kit's 111 suites took 11.6
# entry-seconds as one process each (56 under ThreadSanitizer), 0.2 s as one (1.6). Its tests
# then share one process in the order they are listed, so none may depend on what a test of
# another suite left behind.
function(vorn_test name)
  cmake_parse_arguments(ARG "PER_SUITE;ONE_ENTRY" "" "LIBS;LABELS;SUBDIRS" ${ARGN})
  set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub ${ARG_SUBDIRS})
    get_filename_component(subdir ${CMAKE_CURRENT_SOURCE_DIR}/${sub} ABSOLUTE)
    if(NOT IS_DIRECTORY ${subdir} OR EXISTS ${subdir}/CMakeLists.txt)
      message(FATAL_ERROR "${name}: ${sub} is no test folder, or builds a program of its own")
    endif()
    list(APPEND patterns ${subdir}/*.cpp)
  endforeach()
  file(GLOB srcs CONFIGURE_DEPENDS ${patterns})
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  # Programs of the embedded server alone return from main; the others end without static
  # destructors (tests/support/TestMain.cpp says why).
  set(main vorn_test_main)
  if("vorn_server" IN_LIST ARG_LIBS AND NOT "vorn_kit" IN_LIST ARG_LIBS AND NOT "vorn_app" IN_LIST ARG_LIBS)
    set(main vorn_test_main_returns)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} ${main} GTest::gtest GTest::gmock)
  target_compile_options(${name} PRIVATE ${VORN_WARNINGS})
  # The batch size and the precompiled headers of the first layer it links (the highest one, by
  # convention).
  set(layer "")
  set(layer_dir "")
  foreach(lib ${ARG_LIBS})
    get_property(dir GLOBAL PROPERTY VORN_LAYER_DIR_${lib})
    if(dir)
      set(layer ${lib})
      set(layer_dir ${dir})
      break()
    endif()
  endforeach()
  vorn_test_build_settings(${name} ${layer_dir})
  if(layer)
    vorn_test_pch(carrier ${layer})
    if(carrier)
      target_precompile_headers(${name} REUSE_FROM ${carrier})
    endif()
  endif()
  target_compile_definitions(${name} PRIVATE
    VORN_TEST_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures"
    VORN_RESOURCES_DIR="${VORN_RESOURCES_DIR}")
  # Tests only ever talk to loopback: the net guard refuses every other destination.
  set(props TIMEOUT 120 ENVIRONMENT VORN_NET_LOOPBACK_ONLY=1)
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  set_property(GLOBAL APPEND PROPERTY VORN_TEST_PROGRAMS ${name})
  if(ARG_PER_SUITE OR NOT VORN_TEST_PER_TEST)
    # A whole suite (or program) runs in the time one test is given, ten times over.
    list(TRANSFORM props REPLACE "^120$" "1200")
    if(ARG_ONE_ENTRY AND NOT VORN_TEST_PER_TEST)
      add_test(NAME ${name}.all COMMAND ${name})
      set_tests_properties(${name}.all PROPERTIES ${props})
    else()
      vorn_suite_tests(${name} ${props})
    endif()
    return()
  endif()
  # Test names start with their program's name, so `ctest -R <program regex>` runs the tests of
  # the programs a partial build made (scripts/test.sh). Listing the tests of a sanitized
  # program on a busy machine can take a while.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_PREFIX "${name}."
    PROPERTIES ${props})
endfunction()

# One CTest entry per test suite of a program ("<program>.<suite>"), or per run of
# VORN_TEST_SUITES_PER_ENTRY neighbouring suites ("<program>.<suite>+<suite>+..."), listed when
# CTest starts like gtest_discover_tests' PRE_TEST mode. The props are the entries' test
# properties. The listing is kept beside the script until the program is rebuilt: every run of
# CTest lists every program built, and under ThreadSanitizer a listing costs a process start of
# up to a CPU-second.
function(vorn_suite_tests name)
  set(per_entry ${VORN_TEST_SUITES_PER_ENTRY})
  if(VORN_TEST_PER_TEST OR per_entry LESS 1)
    set(per_entry 1)
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
  set(listed ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.txt)
  string(REPLACE ";" " " props "${ARGN}")
  file(GENERATE OUTPUT ${script} CONTENT "
set(program \"$<TARGET_FILE:${name}>\")
if(NOT EXISTS \"\${program}\")
  set(status \"not built\")
elseif(EXISTS \"${listed}\" AND \"${listed}\" IS_NEWER_THAN \"\${program}\")
  file(READ \"${listed}\" listing)
  set(status 0)
else()
  execute_process(COMMAND \"\${program}\" --gtest_list_tests
    OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 60)
  if(status EQUAL 0)
    file(WRITE \"${listed}\" \"\${listing}\")
  endif()
endif()
if(NOT status EQUAL 0)
  add_test(${name}.NOT_LISTED \"\${program}\" --gtest_list_tests)
  return()
endif()
string(REPLACE \"\\n\" \";\" lines \"\${listing}\")
set(suites)
foreach(line \${lines})
  if(line MATCHES \"^([A-Za-z_][A-Za-z0-9_/]*)\\\\.\")
    list(APPEND suites \"\${CMAKE_MATCH_1}\")
  endif()
endforeach()
list(LENGTH suites count)
set(first 0)
while(first LESS count)
  list(SUBLIST suites \${first} ${per_entry} group)
  list(TRANSFORM group APPEND \".*\" OUTPUT_VARIABLE filter)
  string(REPLACE \";\" \":\" filter \"\${filter}\")
  string(REPLACE \";\" \"+\" entry \"\${group}\")
  add_test(${name}.\${entry} \"\${program}\" \"--gtest_filter=\${filter}\")
  set_tests_properties(${name}.\${entry} PROPERTIES ${props})
  math(EXPR first \"\${first} + ${per_entry}\")
endwhile()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# Every test folder with a CMakeLists.txt below the given folder.
function(vorn_add_test_folders dir)
  file(GLOB_RECURSE lists ${dir}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(l ${lists})
    get_filename_component(d ${l} DIRECTORY)
    add_subdirectory(${d})
  endforeach()
endfunction()

# One benchmark program per .cpp file of the calling folder.
function(vorn_bench_programs)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(src ${srcs})
    get_filename_component(n ${src} NAME_WE)
    add_executable(bench_${n} ${src})
    target_link_libraries(bench_${n} PRIVATE ${ARG_LIBS} benchmark::benchmark)
    target_compile_options(bench_${n} PRIVATE ${VORN_WARNINGS})
  endforeach()
endfunction()
