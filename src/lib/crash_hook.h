// The crash hook: on a fatal error on any thread it writes one crash record into
// `<data dir>/pending_crashes/<uuid v4>.json`, the compact JSON object
//   {"error_category":"panic","location":"{file}:{line}"}
// (each text cut to its first 200 characters), and then passes the error on to the handler
// that was installed before it. The next start-up hands these records to telemetry.
//
// Fatal errors are the signals SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL, and
// std::terminate. The location is the file and line given to `panic_at` when the program
// raised the error itself; a signal or terminate without one is located as
// "<signal NAME>:0" or "<terminate>:0".
//
// The signal path is async-signal-safe: the folder path is prepared at install time, the
// record is built in fixed buffers and written with open/write/close; nothing allocates or
// locks. Only the first fatal error of the process writes a record.
//
// Thread safety: `install_crash_hook` once, from the start-up thread; the hook itself runs
// on whatever thread fails.
#pragma once

#include <filesystem>
#include <string_view>

namespace quorvane::lib {

inline constexpr const char* kCrashFolder = "pending_crashes";
inline constexpr const char* kPanicCategory = "panic";

// Installs the hook for the given data directory, keeping the handlers it replaces. A
// second call does nothing and answers false.
bool install_crash_hook(const std::filesystem::path& data_dir);

// Writes one crash record directly (no temporary file); every failure is ignored.
void write_crash_record(const std::filesystem::path& data_dir, std::string_view error_category,
                        std::string_view location);

// Raises a fatal error located at `file`:`line` (the hook records that location).
[[noreturn]] void panic_at(const char* file, int line);

}  // namespace quorvane::lib

#define QV_PANIC() ::quorvane::lib::panic_at(__FILE__, __LINE__)
