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

# A test process spent most of its start loading the shared libraries its program names: every library a layer links became a DT_NEEDED of every
# program (about 175 libraries with their dependencies, libavformat alone pulls in 135), since a
# referenced symbol pulls in a whole unity batch with all its references. With a section per
# function and per object, --gc-sections drops what no live code reaches, and --as-needed then
# names only the libraries live code calls. Objects that register themselves from a static
# constructor stay: the linker keeps .init_array and what it reaches. The sections matter only in
# the libraries (layers and test support): a test program's own code is all live anyway, so its
# objects keep their flags (and their cache entries).
option(VORN_LINK_AS_NEEDED "Programs name only the shared libraries their live code uses" ON)
set(VORN_SECTION_FLAGS "")
if(VORN_LINK_AS_NEEDED)
  set(VORN_SECTION_FLAGS -ffunction-sections -fdata-sections)
  add_link_options(LINKER:--gc-sections LINKER:--as-needed)
endif()

# Test programs need line tables for a failure's backtrace, not full variable information:
# -g1 takes about a third off their compile time. Split DWARF measured no faster here (the
# layers' debug information dominates the links) and hides test frames from some symbolizers.
if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  set(_vorn_test_debug -g1)
else()
  set(_vorn_test_debug "")
endif()
set(VORN_TEST_DEBUG_FLAGS "${_vorn_test_debug}" CACHE STRING "Debug-information flags of the test programs")

# Test programs are compiled without optimisation: most of a test batch's time went to
# optimising GoogleTest's expanded assertions (about two thirds of a server test batch at
# -O2, measured with -ftime-report), while the code under test sits in the layers, which keep
# the build type's flags (lowered by scripts/test.sh). Under ThreadSanitizer -O0 takes a third off a
# test batch (a kit batch 66 CPU-seconds instead of 100, compiled side by side); the sanitized
# suites then ran 7 % longer in all (445 suites on four shared cores, all passing), since
# unoptimised test code has every load and store instrumented.
set(_vorn_test_opt -O0)
set(VORN_TEST_OPT_FLAGS "${_vorn_test_opt}" CACHE STRING "Optimisation flags of the test programs")

# The optimisation of everything else (layers, programs, test-support libraries, benchmarks),
# given after the build type's flags so that its -O wins; a test program's own flags come after
# it in turn. scripts/test.sh builds build/ with -O1: a kit layer batch took 95 CPU-seconds
# instead of 122 at -O2. Its sanitizer builds lower the build type's flags instead (-O0 under
# ThreadSanitizer, -O1 under AddressSanitizer).
# Benchmark figures come from a tree without it (scripts/bench.sh); built with it, a benchmark
# program says so when it starts.
set(VORN_LAYER_OPT_FLAGS "" CACHE STRING "Optimisation flags of everything but the test programs (empty: the build type's)")
if(VORN_LAYER_OPT_FLAGS)
  separate_arguments(_vorn_layer_opt UNIX_COMMAND "${VORN_LAYER_OPT_FLAGS}")
  add_compile_options(${_vorn_layer_opt})
endif()

# Precompiled headers: each layer compiles the standard and platform headers that most of its
# files include once, and each layer's test programs share one more (with GoogleTest) instead
# of parsing them again in every batch. Only headers that rarely change belong here: a change
# to one rebuilds every file of the layer (or of its tests). A layer without a list of its own
# (a new one) gets VORN_PCH_DEFAULT.
option(VORN_PCH "Precompile each layer's common headers, and its test programs' ones" ON)
set(VORN_PCH_STD
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstddef> <cstdint> <cstdio> <cstdlib>
  <cstring> <ctime> <deque> <exception> <filesystem> <functional> <iomanip> <limits> <map> <memory>
  <mutex> <optional> <set> <sstream> <stdexcept> <string> <string_view> <thread> <tuple>
  <type_traits> <unordered_map> <utility> <variant> <vector>)
# What nearly every file above the platform includes from it.
set(VORN_PCH_PLATFORM_COMMON
  platform/base/Object.h platform/base/Value.h platform/dispatch/DispatchQueue.h
  platform/foundation/Error.h platform/foundation/KeyedArchiver.h platform/foundation/NotificationCenter.h
  platform/foundation/URL.h platform/log/LogFacility.h platform/runtime/Assert.h platform/runtime/Idioms.h
  platform/runtime/Runtime.h)
set(VORN_PCH_platform ${VORN_PCH_STD})
set(VORN_PCH_kit ${VORN_PCH_STD} ${VORN_PCH_PLATFORM_COMMON})
set(VORN_PCH_server ${VORN_PCH_STD} <soci/soci.h> server/base/Text.h server/runtime/Log.h)
set(VORN_PCH_DEFAULT ${VORN_PCH_STD} ${VORN_PCH_PLATFORM_COMMON})
# The test programs of a layer: the layer's list, GoogleTest, and what their shared support
# headers pull in.
set(VORN_TEST_PCH_platform ${VORN_PCH_platform} <gtest/gtest.h>)
set(VORN_TEST_PCH_kit ${VORN_PCH_kit} <gtest/gtest.h> platform/dispatch/RunLoop.h platform/base/Clock.h)
set(VORN_TEST_PCH_server ${VORN_PCH_STD} <gtest/gtest.h> <sqlite3.h> server/runtime/Log.h server/runtime/Paths.h
  server/runtime/Preferences.h)
set(VORN_TEST_PCH_DEFAULT ${VORN_PCH_DEFAULT} <gtest/gtest.h> platform/dispatch/RunLoop.h platform/base/Clock.h)

# The headers of a list as target_precompile_headers takes them: project headers by their full
# path, C++ only (a C file of the target must not see them).
function(vorn_pch_items out)
  set(items)
  foreach(h ${ARGN})
    if(h MATCHES "^<(.*)>$")
      # A closing angle bracket would end the generator expression.
      set(h "<${CMAKE_MATCH_1}$<ANGLE-R>")
    else()
      set(h "${CMAKE_SOURCE_DIR}/${h}")
    endif()
    list(APPEND items "$<$<COMPILE_LANGUAGE:CXX>:${h}>")
  endforeach()
  set(${out} ${items} PARENT_SCOPE)
endfunction()
