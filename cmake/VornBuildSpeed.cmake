# Link and debug-information settings that keep a cold build short: the test programs are the
# largest links of the tree and most of its translation units.
include(CheckLinkerFlag)

# A faster linker when one is installed and links here; "default" keeps the compiler's own.
set(VORN_LINKER "auto" CACHE STRING "Linker: auto (mold, else lld, when it links), mold, lld or default")
set_property(CACHE VORN_LINKER PROPERTY STRINGS auto mold lld default)
set(_vorn_linkers)
if(VORN_LINKER STREQUAL "auto")
  set(_vorn_linkers mold lld)
elseif(NOT VORN_LINKER STREQUAL "default")
  set(_vorn_linkers ${VORN_LINKER})
endif()
foreach(_vorn_ld ${_vorn_linkers})
  check_linker_flag(CXX "-fuse-ld=${_vorn_ld}" VORN_LINKER_${_vorn_ld}_WORKS)
  if(VORN_LINKER_${_vorn_ld}_WORKS)
    add_link_options(-fuse-ld=${_vorn_ld})
    message(STATUS "Linking with ${_vorn_ld}")
    break()
  elseif(NOT VORN_LINKER STREQUAL "auto")
    message(FATAL_ERROR "VORN_LINKER=${VORN_LINKER} does not link here")
  endif()
endforeach()

# Test programs need line tables for a failure's backtrace, not full variable information:
# -g1 takes about a third off their compile time. Split DWARF measured no faster here (the
# layers' debug information dominates the links) and hides test frames from some symbolizers.
if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  set(_vorn_test_debug -g1)
else()
  set(_vorn_test_debug "")
endif()
set(VORN_TEST_DEBUG_FLAGS "${_vorn_test_debug}" CACHE STRING "Debug-information flags of the test programs")
