# Precompiled headers for the third-party and standard headers that most units parse again
# and again: Boost.Asio's coroutine headers alone (reached through the command, service and
# dispatcher headers) are over half of the headers a command's test reads, and nlohmann's
# JSON comes in through the engine's value types everywhere. Each set is compiled once by a
# target of its own below and reused by every target with the same flags: one set for the
# libraries and benchmarks (the build type's flags), one for test code (quorvane_test_code's
# flags), which adds GoogleTest.
#
# Only headers of other projects belong here: ours change often, and a change to one would
# rebuild the header set and with it every unit of every target that uses it. Every unit
# still includes what it uses itself; a build with -DQUORVANE_PCH=OFF shows a missing
# include that a precompiled header hides.
#
# GCC's precompiled headers only: the fuzz configuration (clang) and other compilers build
# without them.
option(QUORVANE_PCH "Precompile the widely used third-party headers" ON)
if(QUORVANE_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(QUORVANE_PCH_ACTIVE TRUE)
else()
  set(QUORVANE_PCH_ACTIVE FALSE)
endif()

# Standard headers that a large share of the units include.
set(quorvane_pch_std
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring>
  <filesystem> <fstream> <functional> <limits> <map> <memory> <mutex> <optional> <set>
  <sstream> <string> <string_view> <thread> <tuple> <unordered_map> <utility> <variant>
  <vector>)
# The JSON value type and the asynchronous runtime the command and service interfaces are
# written in.
set(quorvane_pch_lib
  ${quorvane_pch_std}
  <nlohmann/json.hpp>
  <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp> <boost/asio/use_awaitable.hpp>
  <boost/asio/this_coro.hpp> <boost/asio/io_context.hpp> <boost/asio/post.hpp>
  <boost/asio/steady_timer.hpp> <boost/asio/thread_pool.hpp>
  <boost/asio/experimental/concurrent_channel.hpp>)
set(quorvane_pch_test ${quorvane_pch_lib} <gtest/gtest.h>)

# The target that compiles header set KIND (lib or test) once, with the flags of the targets
# that reuse it. It has no code of its own.
function(quorvane_pch_owner kind)
  set(stub ${CMAKE_CURRENT_BINARY_DIR}/quorvane_${kind}_pch.cc)
  file(WRITE ${stub} "")
  add_library(quorvane_${kind}_pch STATIC ${stub})
  target_link_libraries(quorvane_${kind}_pch PRIVATE nlohmann_json::nlohmann_json Boost::headers)
  if(kind STREQUAL "test")
    target_link_libraries(quorvane_${kind}_pch PRIVATE GTest::gtest)
  endif()
  target_precompile_headers(quorvane_${kind}_pch PRIVATE ${quorvane_pch_${kind}})
endfunction()

# Compiles TARGET's units with header set KIND (lib or test) in front of them.
function(quorvane_precompiled target kind)
  if(QUORVANE_PCH_ACTIVE AND NOT target STREQUAL "quorvane_${kind}_pch")
    target_precompile_headers(${target} REUSE_FROM quorvane_${kind}_pch)
  endif()
endfunction()

if(QUORVANE_PCH_ACTIVE)
  find_package(nlohmann_json REQUIRED)
  # CMake adds -Winvalid-pch: a header set the compiler cannot use (its owner's flags differ)
  # is reported instead of being parsed again in every unit.
  quorvane_pch_owner(lib)
  quorvane_pch_owner(test)
  quorvane_test_code(quorvane_test_pch)
endif()
