/*
 * Runs a user's mapping script in a separate sandbox process and turns what that process reports
 * into one reply. apply_mapping reads the arguments and hands run_mapping to a guarded job;
 * run_mapping_in then sends source and rows over a socket pair and reads answer lines back in a
 * single poll loop. take_line folds each line into a Progress, whose step start also sets the
 * loop's deadline. Once the loop ends, the child is reaped before the Progress becomes a finished
 * reply, a stopped reply or an error.
 */
#include "src/commands/mapping/mapping.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <string_view>
#include <thread>

#include "common/json/record.h"
#include "common/json/writer.h"
#include "src/commands/guarded_job.h"
#include "src/commands/mapping/mapping_texts.h"
#include "src/commands/mapping/sandbox_protocol.h"
#include "src/lib/os_error.h"
#include "src/lib/runtime.h"

namespace quorvane::commands::mapping {

namespace {

namespace proto = protocol;
using common::Err;
using common::json::Value;
using Clock = std::chrono::steady_clock;

constexpr const char* kRuntimeFailed = "Failed to create JS runtime: ";
constexpr const char* kTaskPanicked = "Mapping task panicked: ";
constexpr const char* kBadReply = "The mapping sandbox sent an unreadable reply";
// How long a child that closed its side may take to exit before it is killed.
constexpr auto kExitWait = std::chrono::milliseconds(2000);

// The child: killed and reaped on every path that does not reap it first.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() {
    // Early returns, such as the one for an unreadable line, leave the child to this destructor.
    // The kill comes first because the reap here has no limit and would otherwise wait for a child
    // that may still be running.
    if (pid_ > 0) {
      kill();
      reap();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void kill() {
    // After a reap the system may give the pid to another process, so a reaped child gets no
    // signal.
    if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
  }
  // Waits for the child; false when it has not ended within `limit` (when given).
  bool reap(std::optional<Clock::duration> limit = std::nullopt) {
    if (reaped_ || pid_ <= 0) return true;
    auto until = Clock::now() + limit.value_or(Clock::duration::zero());
    for (;;) {
      int status = 0;
      rusage usage{};
      pid_t r = ::wait4(pid_, &status, limit ? WNOHANG : 0, &usage);
      if (r == pid_) {
        reaped_ = true;
        peak_rss_kib_ = usage.ru_maxrss;
        return true;
      }
      if (r < 0 && errno != EINTR) {
        reaped_ = true;
        return true;
      }
      if (limit && Clock::now() >= until) return false;
      if (limit) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  long peak_rss_kib() const { return peak_rss_kib_; }

 private:
  pid_t pid_;
  bool reaped_ = false;
  long peak_rss_kib_ = 0;
};

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// What the child has told so far.
struct Progress {
  // Set by the first step line and never cleared, so a death between two steps is charged to the
  // last step begun.
  bool in_step = false;
  char phase = 0;
  std::uint64_t row = 0;
  Clock::time_point step_started;
  std::vector<std::string> errors;
  std::vector<Value> mapped;
  // Stays empty until the first filter step; finished_reply takes empty as no filtering.
  std::vector<bool> dropped;
  std::optional<std::string> end;
  std::optional<std::string> failure;
};

common::Result<std::string> read_json_string(std::string_view text) {
  auto v = common::json::parse(text);
  if (!v || !v->is_string()) return Err{std::string(kBadReply)};
  return v->get<std::string>();
}

common::Status take_line(std::string_view line, const std::vector<Value>& rows, Progress& p,
                         RunObserver* observer) {
  if (line.empty()) return Err{std::string(kBadReply)};
  char tag = line[0];
  // The tag is followed by one separator character, so the payload starts at index 2. A line of
  // one or two characters has an empty payload.
  std::string_view rest = line.size() > 2 ? line.substr(2) : std::string_view{};
  switch (tag) {
    case proto::kLimit: {
      std::uint64_t limit = 0;
      std::from_chars(rest.data(), rest.data() + rest.size(), limit);
      if (observer) observer->data_limit = limit;
      return {};
    }
    case proto::kStep: {
      if (rest.size() < 3) return Err{std::string(kBadReply)};
      std::uint64_t i = 0;
      std::from_chars(rest.data() + 2, rest.data() + rest.size(), i);
      p.in_step = true;
      p.phase = rest[0];
      p.row = i;
      // Moves the deadline in run_mapping_in forward, which is what makes the limit count per step
      // and not per run.
      p.step_started = Clock::now();
      if (observer) observer->steps_begun.fetch_add(1);
      // Sizes the flags once, at the first filter step. On later steps the sizes agree, so rows
      // already marked as dropped stay marked.
      if (p.phase == proto::kFilterPhase && p.dropped.size() != p.mapped.size()) {
        p.dropped.assign(p.mapped.size(), false);
      }
      return {};
    }
    case proto::kError: {
      auto s = read_json_string(rest);
      if (!s) return Err{s.error()};
      p.errors.push_back(std::move(*s));
      return {};
    }
    case proto::kRow: {
      auto v = common::json::parse(rest);
      if (!v) return Err{std::string(kBadReply)};
      p.mapped.push_back(std::move(*v));
      return {};
    }
    case proto::kInputKept:
      if (p.row >= rows.size()) return Err{std::string(kBadReply)};
      p.mapped.push_back(rows[p.row]);
      return {};
    case proto::kDropped: {
      std::uint64_t i = 0;
      std::from_chars(rest.data(), rest.data() + rest.size(), i);
      if (i >= p.dropped.size()) return Err{std::string(kBadReply)};
      p.dropped[i] = true;
      return {};
    }
    case proto::kEnd:
      p.end = std::string(rest);
      return {};
    case proto::kFailed: {
      auto s = read_json_string(rest);
      if (!s) return Err{s.error()};
      p.failure = std::move(*s);
      return {};
    }
    default:
      return Err{std::string(kBadReply)};
  }
}

// The source goes first with its byte count, since it may hold newlines itself; the rows follow,
// one JSON text per line. Source `ab` with one row `{}` gives `2\nab{}\n` and a row_bytes of 2, as
// the source and the newlines don't count.
std::string input_text(const std::string& source, const std::vector<Value>& rows, std::uint64_t& row_bytes) {
  std::string out = std::to_string(source.size());
  out += '\n';
  out += source;
  row_bytes = 0;
  for (const auto& row : rows) {
    std::size_t before = out.size();
    common::json::write(out, row);
    row_bytes += out.size() - before;
    out += '\n';
  }
  return out;
}

// The reply of a run that ended in a step, by the child's word or by its end.
MappingResult stopped_reply(const std::vector<Value>& rows, Progress& p, std::string_view text) {
  MappingResult r;
  r.fatal = true;
  r.errors = std::move(p.errors);
  // A stop while filtering gives back the mapped rows, even those already marked as dropped, and
  // leaves filter_count at 0. A stop while mapping gives back the input rows and discards what was
  // mapped so far.
  if (p.phase == proto::kFilterPhase) {
    if (!text.empty()) r.errors.push_back(filter_row_context(p.row) + ": " + std::string(text));
    r.mapped_rows = std::move(p.mapped);
  } else {
    if (!text.empty()) r.errors.push_back(row_context(p.row) + ": " + std::string(text));
    r.mapped_rows = rows;
  }
  return r;
}

common::Result<MappingResult> finished_reply(const std::vector<Value>& rows, Progress& p) {
  if (*p.end == proto::kEndMapStopped || *p.end == proto::kEndFilterStopped) {
    if (!p.in_step) return Err{std::string(kBadReply)};
    return stopped_reply(rows, p, {});
  }
  if (p.mapped.size() != rows.size()) return Err{std::string(kBadReply)};
  MappingResult r;
  r.errors = std::move(p.errors);
  if (p.dropped.empty()) {
    r.mapped_rows = std::move(p.mapped);
    return r;
  }
  // Compacts in order: for ten rows with 0, 4 and 9 dropped, seven move over and filter_count ends
  // at 3.
  for (std::size_t i = 0; i < p.mapped.size(); ++i) {
    if (p.dropped[i]) {
      ++r.filter_count;
    } else {
      r.mapped_rows.push_back(std::move(p.mapped[i]));
    }
  }
  return r;
}

std::string exe_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return ".";
  return exe.parent_path().string();
}

}  // namespace

lib::ReplyJson to_reply(const MappingResult& r) {
  lib::ReplyJson out = lib::ReplyJson::object();
  lib::ReplyJson rows = lib::ReplyJson::array();
  for (const auto& row : r.mapped_rows) rows.push_back(lib::ReplyJson(row));
  out["mapped_rows"] = std::move(rows);
  out["errors"] = r.errors;
  out["filter_count"] = r.filter_count;
  out["fatal"] = r.fatal;
  return out;
}

std::string sandbox_path() {
  std::filesystem::path dir = exe_dir();
  auto beside = dir / proto::kSandboxProgram;
  if (::access(beside.c_str(), X_OK) == 0) return beside.string();
  auto in_bin = dir.parent_path() / "bin" / proto::kSandboxProgram;
  if (::access(in_bin.c_str(), X_OK) == 0) return in_bin.string();
  return beside.string();
}

common::Result<MappingResult> run_mapping(const std::string& source, const std::vector<Value>& rows,
                                          RunObserver* observer) {
  return run_mapping_in(sandbox_path(), source, rows, observer);
}

common::Result<MappingResult> run_mapping_in(const std::string& program, const std::string& source,
                                             const std::vector<Value>& rows, RunObserver* observer,
                                             std::uint64_t step_limit_ms) {
  std::uint64_t row_bytes = 0;
  std::string input = input_text(source, rows, row_bytes);
  // The child's limit follows from the size of the rows' JSON, without the source. The same number
  // later caps the bytes accepted in reply.
  const std::uint64_t memory_limit = memory_limit_for(row_bytes);

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return Err{kRuntimeFailed + lib::os_error_text(errno)};
  }
  Fd ours{pair[0]};
  Fd theirs{pair[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 copies don't carry close-on-exec, so descriptors 0 and 1 survive into the child; the
  // closefrom below shuts the rest above stderr.
  posix_spawn_file_actions_adddup2(&actions, theirs.fd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, theirs.fd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  // A blocked mask and ignored signals would pass through exec, so the child gets an empty mask
  // and default actions.
  sigemptyset(&none);
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string program_arg = program;
  std::string limit_arg = std::to_string(memory_limit);
  std::string parent_arg = std::to_string(::getpid());
  std::string step_arg = std::to_string(step_limit_ms);
  char* argv[] = {program_arg.data(), limit_arg.data(), parent_arg.data(), step_arg.data(), nullptr};
  char* envp[] = {nullptr};
  pid_t pid = 0;
  int err = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return Err{kRuntimeFailed + lib::os_error_text(err)};
  Child child(pid);
  if (observer) observer->child_pid.store(pid);
  ::close(theirs.fd);
  // Our copy of the child's end has to go, or recv would not see end of file when the child dies.
  // The -1 keeps Fd from closing the number twice, by when another thread might own it.
  theirs.fd = -1;

  Progress p;
  // The clock starts before the first step line, so evaluating the source falls under the same
  // budget: 5000 + 1000 = 6000 ms with the default limit.
  p.step_started = Clock::now();
  const auto step_budget = std::chrono::milliseconds(step_limit_ms + kKillGraceMs);
  bool killed = false;
  bool too_big = false;
  std::size_t sent = 0;
  std::uint64_t received = 0;
  std::string pending;
  char buf[65536];

  bool open = true;
  while (open) {
    auto deadline = p.step_started + step_budget;
    auto now = Clock::now();
    if (now >= deadline) {
      killed = true;
      break;
    }
    // The cast rounds down, so 1 ms is added: with 0.4 ms left, a timeout of 0 would make the loop
    // spin until the deadline.
    int timeout = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
    // POLLOUT is asked for only while input is left; a socket with room in its buffer would
    // otherwise wake the poll at once each time.
    pollfd pfd{ours.fd, static_cast<short>(POLLIN | (sent < input.size() ? POLLOUT : 0)), 0};
    int n = ::poll(&pfd, 1, timeout);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0) continue;
    if ((pfd.revents & POLLOUT) && sent < input.size()) {
      // Reading and writing share this loop without blocking: if both sides waited in a write with
      // full buffers, neither would go on. MSG_NOSIGNAL turns a vanished child into EPIPE rather
      // than a SIGPIPE.
      ssize_t w = ::send(ours.fd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w > 0) {
        sent += static_cast<std::size_t>(w);
        // The half-close is the child's end of input; replies can still come back.
        if (sent == input.size()) ::shutdown(ours.fd, SHUT_WR);
      } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
        sent = input.size();  // the child is gone; what it said is read below
      }
    }
    if (pfd.revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t r = ::recv(ours.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (r <= 0) {
        open = false;
        break;
      }
      received += static_cast<std::uint64_t>(r);
      if (received > memory_limit) {
        too_big = true;
        break;
      }
      pending.append(buf, static_cast<std::size_t>(r));
      std::size_t start = 0;
      // Takes whole lines only. `ab\ncd` yields `ab`, and `cd` waits in `pending` for the next
      // read.
      for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
        auto taken = take_line(std::string_view(pending).substr(start, nl - start), rows, p, observer);
        if (!taken) return Err{taken.error()};
      }
      pending.erase(0, start);
      if (p.end || p.failure) open = false;
    }
  }

  if (killed || too_big) child.kill();
  // A child that finished gets kExitWait to leave by itself; one still there afterwards is killed
  // and waited for without limit.
  if (!child.reap(kExitWait)) {
    child.kill();
    child.reap();
  }
  if (observer) observer->peak_rss_kib = child.peak_rss_kib();

  if (too_big) return Err{std::string(kMemoryLimitText)};
  if (p.failure && !killed) return Err{*p.failure};
  if (p.end && !killed) return finished_reply(rows, p);
  // Killed for running too long, or died in a step.
  std::string_view text = killed ? kTimeLimitText : kMemoryLimitText;
  // Without a step the child was still evaluating the source, so there is no row to blame and the
  // run is an Err.
  if (!p.in_step) return Err{std::string(kSourceEvaluationContext) + ": " + std::string(text)};
  return stopped_reply(rows, p, text);
}

boost::asio::awaitable<lib::CommandResult> apply_mapping(lib::Invocation inv) {
  auto source = inv.arg<std::string>("source");
  if (!source) co_return Err{source.error()};
  auto rows = inv.arg<std::vector<Value>>("rows");
  if (!rows) co_return Err{rows.error()};
  // Both live in the coroutine frame, which lasts across the co_await, so the job may hold them by
  // reference while it runs.
  std::string text = std::move(*source);
  std::vector<Value> input = std::move(*rows);
  // Named before it is awaited: GCC 12 destroys a temporary awaited in place twice.
  auto job = run_guarded(inv.runtime(), [&text, &input] { return run_mapping(text, input); }, kTaskPanicked);
  auto outcome = co_await std::move(job);
  if (!outcome) co_return Err{std::move(outcome).error()};
  co_return to_reply(*outcome);
}

void register_commands(lib::CommandTable& table) { table.add_async("apply_mapping", &apply_mapping); }

}  // namespace quorvane::commands::mapping
