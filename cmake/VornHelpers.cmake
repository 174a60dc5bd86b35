# Build helpers shared by every folder. Subsystem folders are discovered, so adding one
# never means editing a shared list: a folder with a CMakeLists.txt is picked up.

set(VORN_WARNINGS -Wall -Wextra -Wno-unused-parameter)
# Source files per unity batch. 0 puts a whole layer into one translation unit: too slow for
# everyday builds, but it shows at once every file-local name that two files of a layer share,
# whichever batch they happen to land in as files are added.
set(VORN_UNITY_BATCH_SIZE 16 CACHE STRING "Source files per unity batch (0: one batch per layer)")

function(vorn_layer target layer_dir)
  add_library(${target} STATIC)
  # One include root for the whole tree: every quoted include is a full path from it.
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${VORN_WARNINGS})
  if(VORN_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VORN_UNITY_BATCH_SIZE})
  endif()
  set_property(GLOBAL PROPERTY ${target}_HAS_SOURCES FALSE)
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
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VORN_UNITY_BATCH_SIZE})
    # A fixture in a test file's anonymous namespace is file-local as intended; the warning
    # only fires because a batch includes the file rather than compiling it as the main file.
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
  if(VORN_TEST_DEBUG_FLAGS)
    target_compile_options(${name} PRIVATE ${VORN_TEST_DEBUG_FLAGS})
  endif()
endfunction()

# One GoogleTest program per folder: every *.cpp of the calling folder.
#   vorn_test(<name> LIBS <libs...> [LABELS ...] [SUBDIRS ...])
function(vorn_test name)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS;SUBDIRS" ${ARGN})
  set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub ${ARG_SUBDIRS})
    list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp)
  endforeach()
  file(GLOB srcs CONFIGURE_DEPENDS ${patterns})
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vorn_test_main GTest::gtest GTest::gmock)
  target_compile_options(${name} PRIVATE ${VORN_WARNINGS})
  vorn_test_build_settings(${name})
  target_compile_definitions(${name} PRIVATE
    VORN_TEST_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures"
    VORN_RESOURCES_DIR="${VORN_RESOURCES_DIR}")
  # Tests only ever talk to loopback: the net guard refuses every other destination.
  set(props TIMEOUT 120 ENVIRONMENT VORN_NET_LOOPBACK_ONLY=1)
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  set_property(GLOBAL APPEND PROPERTY VORN_TEST_PROGRAMS ${name})
  # Test names start with their program's name, so `ctest -R <program regex>` runs the tests of
  # the programs a partial build made (scripts/test.sh). Listing the tests of a sanitized
  # program on a busy machine can take a while.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_PREFIX "${name}."
    PROPERTIES ${props})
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
