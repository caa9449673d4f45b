// Mapping functions: apply_mapping {source, rows} runs the user's MapRows (and optional
// FilterRows) over the rows and answers a `MappingResult`.
//
// Each call runs in a fresh sandbox child (quorvane-mapping-sandbox beside the program,
// started with posix_spawn, never a fork of this threaded process) under a heap limit, an
// address-space limit, a 1 MiB native stack quota and a 5000 ms limit per step. The child's
// watchdog interrupts a step that runs too long; should the child not answer, the command
// kills it 5000 ms plus a short grace after the step began and replies as the child would
// have. A child that dies in a step (signal, abort on exhausted memory) ends the run as a
// stop does, with that step's memory line.
//
// Thread safety: run_mapping may run on several threads at once; calls share nothing. It
// blocks its thread until the child is reaped, so the command runs it on the blocking pool.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/json/value.h"
#include "common/result.h"
#include "src/commands/mapping/mapping_texts.h"
#include "src/lib/dispatcher.h"

namespace quorvane::commands::mapping {

struct MappingResult {
  std::vector<common::json::Value> mapped_rows;
  std::vector<std::string> errors;
  std::uint64_t filter_count = 0;
  bool fatal = false;
};

// mapped_rows, errors, filter_count, fatal: the command interface's one snake_case reply.
lib::ReplyJson to_reply(const MappingResult& r);

// What a caller may watch of one run (tests and benchmarks).
struct RunObserver {
  std::atomic<pid_t> child_pid{0};
  std::atomic<std::uint64_t> steps_begun{0};  // MapRows / FilterRows steps the child reported
  std::uint64_t data_limit = 0;     // the RLIMIT_DATA the child set on itself
  long peak_rss_kib = 0;            // the child's peak resident size, from wait4
};

// Extra time after a step's limit before the command kills a child that has not answered.
inline constexpr std::uint64_t kKillGraceMs = 1000;

// One whole run; blocks until the child is reaped.
common::Result<MappingResult> run_mapping(const std::string& source,
                                          const std::vector<common::json::Value>& rows,
                                          RunObserver* observer = nullptr);

// The same with the sandbox program and the step limit named (tests of the memory limit give
// slow machines more time per step).
common::Result<MappingResult> run_mapping_in(const std::string& program, const std::string& source,
                                             const std::vector<common::json::Value>& rows,
                                             RunObserver* observer = nullptr,
                                             std::uint64_t step_limit_ms = kStepLimitMs);

// The sandbox program: beside this program, or in the bin folder next to its folder (tests
// and benchmarks run from folders of their own in the build tree).
std::string sandbox_path();

boost::asio::awaitable<lib::CommandResult> apply_mapping(lib::Invocation inv);

void register_commands(lib::CommandTable& table);

}  // namespace quorvane::commands::mapping
