// The mapping sandbox: one run of the user's MapRows / FilterRows over the rows it reads on
// standard input, in SpiderMonkey, reported line by line on standard output (the protocol in
// src/commands/mapping/sandbox_protocol.h). The command starts a fresh one for every call.
//
// The engine's heap limit does not bound the memory it can take (strings and array
// elements live outside the collected heap), so the process limits its own address space
// before the engine starts; an allocation past it fails as "out of memory" in the script,
// or ends this process, which the command reports as that step's memory line.
//
//   quorvane-mapping-sandbox {heap limit bytes} {parent pid} {step limit ms}
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <mutex>
#include <thread>
#include <vector>

#include <js/Array.h>
#include <js/CompilationAndEvaluation.h>
#include <js/ContextOptions.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/SourceText.h>
#include <js/Stack.h>
#include <jsapi.h>
#include <jsfriendapi.h>

#include "common/json/record.h"
#include "common/json/writer.h"
#include "src/bin/mapping_sandbox/js_convert.h"
#include "src/commands/mapping/mapping_texts.h"
#include "src/commands/mapping/sandbox_protocol.h"

namespace quorvane::commands::mapping {

namespace {

namespace proto = protocol;
using common::json::Value;

// Room beyond the engine's heap limit: the engine's own tables, code and thread stacks
// (measured: about 46 MiB of data segment idle, with its helper threads), plus the copies of the input and output
// rows outside the heap.
constexpr std::uint64_t kEngineAllowance = 192ull << 20;
constexpr std::uint64_t kRowCopiesPerInputByte = 8;
constexpr std::size_t kEngineThreadStack = 16u << 20;
constexpr auto kWatchdogTick = std::chrono::milliseconds(10);

constexpr const char* kRuntimeFailed = "Failed to create JS runtime: ";
constexpr const char* kContextFailed = "Failed to create JS context: ";
constexpr const char* kMapRowsMissing = "MapRows function not found in source";
constexpr const char* kNonObject = ": mapping returned non-object";
constexpr const char* kBadInput = "Failed to read mapping input: ";

// Shared run state: the interrupt handler and the watchdog read it on other paths.
std::chrono::steady_clock::time_point g_run_start;
std::atomic<std::uint64_t> g_step_start{0};
std::atomic<bool> g_stop{false};
std::atomic<JSContext*> g_cx{nullptr};
std::uint64_t g_step_limit_ms = kStepLimitMs;

std::uint64_t elapsed_ms() {
  auto d = std::chrono::steady_clock::now() - g_run_start;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
  return static_cast<std::uint64_t>(secs.count()) * 1000 + static_cast<std::uint64_t>(nanos.count()) / 1000000;
}

bool step_overdue() {
  std::uint64_t now = elapsed_ms();
  std::uint64_t start = g_step_start.load();
  return (now > start ? now - start : 0) > g_step_limit_ms;
}

// Returning false ends the script with an uncatchable error: no try/catch sees it.
bool on_interrupt(JSContext*) {
  if (step_overdue()) {
    g_stop.store(true);
    return false;
  }
  return true;
}


// Buffered output, shared with the watchdog, which sends what has gathered on every tick:
// the parent's clock follows the steps within a tick without a write per step.
class Out {
 public:
  void put(char tag, std::string_view rest = {}) {
    std::lock_guard lock(mu_);
    buf_ += tag;
    if (!rest.empty()) {
      buf_ += ' ';
      buf_ += rest;
    }
    buf_ += '\n';
    if (buf_.size() >= 65536) flush_locked();
  }
  void put_json_string(char tag, std::string_view s) {
    std::string text;
    common::json::write_string(text, s);
    put(tag, text);
  }
  void flush() {
    std::lock_guard lock(mu_);
    flush_locked();
  }

 private:
  void flush_locked() {
    std::size_t off = 0;
    while (off < buf_.size()) {
      ssize_t n = ::write(STDOUT_FILENO, buf_.data() + off, buf_.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) _exit(3);  // the parent is gone
      off += static_cast<std::size_t>(n);
    }
    buf_.clear();
  }

  std::mutex mu_;
  std::string buf_;
};

Out g_out;

void watchdog() {
  for (;;) {
    std::this_thread::sleep_for(kWatchdogTick);
    g_out.flush();
    JSContext* cx = g_cx.load();
    if (cx != nullptr && step_overdue()) JS_RequestInterruptCallback(cx);
  }
}

[[noreturn]] void finish(const char* end) {
  g_out.put(proto::kEnd, end);
  g_out.flush();
  _exit(0);
}

[[noreturn]] void fail(std::string_view message) {
  g_out.put_json_string(proto::kFailed, message);
  g_out.flush();
  _exit(0);
}

void step(char phase, std::size_t i) {
  g_out.put(proto::kStep, std::string(1, phase) + " " + std::to_string(i));
  g_step_start.store(elapsed_ms());
}

struct Input {
  std::string source;
  std::vector<Value> rows;
  std::uint64_t bytes = 0;
};

Input read_input() {
  std::string all;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(std::string(kBadInput) + std::strerror(errno));
    if (n == 0) break;
    all.append(chunk, static_cast<std::size_t>(n));
  }
  Input in;
  in.bytes = all.size();
  std::size_t nl = all.find('\n');
  std::size_t len = 0;
  if (nl == std::string::npos || std::from_chars(all.data(), all.data() + nl, len).ec != std::errc() ||
      all.size() - nl - 1 < len) {
    fail(std::string(kBadInput) + "truncated");
  }
  in.source = all.substr(nl + 1, len);
  std::size_t pos = nl + 1 + len;
  while (pos < all.size()) {
    std::size_t end = all.find('\n', pos);
    if (end == std::string::npos) end = all.size();
    auto row = common::json::parse(std::string_view(all).substr(pos, end - pos));
    if (!row) fail(std::string(kBadInput) + row.error().to_string());
    in.rows.push_back(std::move(*row));
    pos = end + 1;
  }
  return in;
}

// Bytes of the data segment now (the pages RLIMIT_DATA counts).
std::uint64_t data_bytes_now() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long size = 0, resident = 0, shared = 0, text = 0, lib = 0, data = 0;
  int got = std::fscanf(f, "%lu %lu %lu %lu %lu %lu", &size, &resident, &shared, &text, &lib, &data);
  std::fclose(f);
  if (got != 6) return 0;
  return static_cast<std::uint64_t>(data) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

struct Job {
  Input input;
  std::uint64_t heap_limit = 0;
};

std::string describe(JSContext* cx) { return take_exception_text(cx, g_stop.load()); }

bool lookup_function(JSContext* cx, JS::HandleObject holder, const char* name, JS::MutableHandleValue out) {
  if (!JS_GetProperty(cx, holder, name, out)) {
    JS_ClearPendingException(cx);
    return false;
  }
  return out.isObject() && JS::IsCallable(&out.toObject());
}

// Calls `fn(element, index, array)`, with the arguments Array.prototype.map and filter give
// their callbacks.
bool call_on_element(JSContext* cx, JS::HandleValue fn, JS::HandleValue element, std::size_t index,
                     JS::HandleObject array, JS::MutableHandleValue result) {
  JS::RootedValueArray<3> args(cx);
  args[0].set(element);
  args[1].setNumber(static_cast<double>(index));
  args[2].setObject(*array);
  return JS::Call(cx, JS::UndefinedHandleValue, fn, args, result);
}

void map_and_filter(JSContext* cx, JS::HandleObject global, const Job& job) {
  const auto& rows = job.input.rows;
  JS::RootedValue map_fn(cx), filter_fn(cx), ignored(cx);

  // Everything up to the first MapRows call is the first step.
  JS::CompileOptions options(cx);
  options.setFileAndLine("mapping.js", 1).setForceStrictMode();
  JS::SourceText<mozilla::Utf8Unit> text;
  if (!text.init(cx, job.input.source.data(), job.input.source.size(), JS::SourceOwnership::Borrowed) ||
      !JS::Evaluate(cx, options, text, &ignored)) {
    fail(humanize_js_error(describe(cx), kSourceEvaluationContext));
  }
  if (!lookup_function(cx, global, "MapRows", &map_fn)) {
    if (g_stop.load()) fail(humanize_js_error("interrupted", kSourceEvaluationContext));
    fail(kMapRowsMissing);
  }
  bool has_filter = lookup_function(cx, global, "FilterRows", &filter_fn);

  JS::RootedValueVector converted(cx);
  JS::RootedValue v(cx);
  for (const auto& row : rows) {
    auto r = json_to_js(cx, row, &v);
    if (!r) fail(r.error());
    if (!converted.append(v)) fail(kMemoryLimitText);
  }
  JS::RootedObject input_array(cx, JS::NewArrayObject(cx, 0));
  if (!input_array) fail(std::string("Failed to create JS array: ") + describe(cx));
  for (std::size_t i = 0; i < converted.length(); ++i) {
    if (!JS_DefineElement(cx, input_array, static_cast<uint32_t>(i), converted[i], JSPROP_ENUMERATE)) {
      fail(std::string("Failed to set array element: ") + describe(cx));
    }
  }

  std::vector<Value> mapped;
  mapped.reserve(rows.size());
  JS::RootedValue result(cx);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    step(proto::kMapPhase, i);
    if (!call_on_element(cx, map_fn, converted[i], i, input_array, &result)) {
      if (g_stop.load()) {
        g_out.put_json_string(proto::kError, row_context(i) + ": " + kTimeLimitText);
        finish(proto::kEndMapStopped);
      }
      g_out.put_json_string(proto::kError, humanize_js_error(describe(cx), row_context(i)));
      g_out.put(proto::kInputKept);
      mapped.push_back(rows[i]);
      continue;
    }
    auto json = js_to_json(cx, result);
    if (g_stop.load()) {
      // A getter or proxy trap of the result ran past the limit.
      g_out.put_json_string(proto::kError, row_context(i) + ": " + kTimeLimitText);
      finish(proto::kEndMapStopped);
    }
    if (!json) {
      g_out.put_json_string(proto::kError, row_context(i) + ": " + json.error());
      g_out.put(proto::kInputKept);
      mapped.push_back(rows[i]);
    } else if (json->is_object()) {
      g_out.put(proto::kRow, common::json::to_string(*json));
      mapped.push_back(std::move(*json));
    } else {
      if (!json->is_null()) g_out.put_json_string(proto::kError, row_context(i) + kNonObject);
      g_out.put(proto::kInputKept);
      mapped.push_back(rows[i]);
    }
  }
  if (!has_filter) finish(proto::kEndDone);

  JS::RootedValue object_ctor(cx), freeze(cx);
  if (!JS_GetProperty(cx, global, "Object", &object_ctor) || !object_ctor.isObject()) {
    fail(std::string("Failed to get Object global: ") +
         (JS_IsExceptionPending(cx) ? describe(cx) : "not an object"));
  }
  JS::RootedObject object_obj(cx, &object_ctor.toObject());
  if (!JS_GetProperty(cx, object_obj, "freeze", &freeze) || !freeze.isObject() ||
      !JS::IsCallable(&freeze.toObject())) {
    fail(std::string("Failed to get Object.freeze: ") +
         (JS_IsExceptionPending(cx) ? describe(cx) : "not a function"));
  }
  JS::RootedValueVector frozen(cx);
  for (const auto& row : mapped) {
    auto r = json_to_js(cx, row, &v);
    if (!r) fail(r.error());
    if (!frozen.append(v)) fail(kMemoryLimitText);
  }
  for (std::size_t i = 0; i < frozen.length(); ++i) {
    JS::RootedValueArray<1> args(cx);
    args[0].set(frozen[i]);
    if (!JS::Call(cx, object_ctor, freeze, args, &ignored)) JS_ClearPendingException(cx);
  }
  JS::RootedObject mapped_array(cx, JS::NewArrayObject(cx, 0));
  if (!mapped_array) fail(std::string("Failed to create mapped array: ") + describe(cx));
  for (std::size_t i = 0; i < frozen.length(); ++i) {
    if (!JS_DefineElement(cx, mapped_array, static_cast<uint32_t>(i), frozen[i], JSPROP_ENUMERATE)) {
      fail(std::string("Failed to set mapped array element: ") + describe(cx));
    }
  }
  {
    JS::RootedValueArray<1> args(cx);
    args[0].setObject(*mapped_array);
    if (!JS::Call(cx, object_ctor, freeze, args, &ignored)) JS_ClearPendingException(cx);
  }

  for (std::size_t i = 0; i < frozen.length(); ++i) {
    step(proto::kFilterPhase, i);
    if (call_on_element(cx, filter_fn, frozen[i], i, mapped_array, &result)) {
      if (result.isBoolean() && !result.toBoolean()) g_out.put(proto::kDropped, std::to_string(i));
      continue;
    }
    if (g_stop.load()) {
      g_out.put_json_string(proto::kError, filter_row_context(i) + ": " + kTimeLimitText);
      finish(proto::kEndFilterStopped);
    }
    g_out.put_json_string(proto::kError, humanize_js_error(describe(cx), filter_row_context(i)));
  }
  finish(proto::kEndDone);
}

const JSClass kGlobalClass = {"MappingGlobal", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps};

void* engine_thread(void* arg) {
  const Job& job = *static_cast<const Job*>(arg);
  if (!JS_Init()) fail(std::string(kRuntimeFailed) + "the engine did not initialise");
  JSContext* cx = JS_NewContext(static_cast<uint32_t>(job.heap_limit));
  if (cx == nullptr) fail(std::string(kRuntimeFailed) + "no context for the heap limit");
  JS_SetGCParameter(cx, JSGC_MAX_BYTES, static_cast<uint32_t>(job.heap_limit));
  JS_SetNativeStackQuota(cx, kStackQuotaBytes);
  JS::ContextOptionsRef(cx).setWasm(false).setAsyncStack(false);
  // Promise jobs are queued and never run; without a queue the engine aborts on the first
  // promise reaction.
  if (!js::UseInternalJobQueues(cx)) fail(std::string(kRuntimeFailed) + "no job queue");
  if (!JS::InitSelfHostedCode(cx)) fail(std::string(kRuntimeFailed) + describe(cx));
  if (!JS_AddInterruptCallback(cx, &on_interrupt)) fail(std::string(kRuntimeFailed) + "no interrupt handler");
  g_run_start = std::chrono::steady_clock::now();
  g_step_start.store(0);
  g_cx.store(cx);
  std::thread(&watchdog).detach();

  JS::RealmOptions realm;
  JS::RootedObject global(cx, JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, realm));
  if (!global) fail(std::string(kContextFailed) + describe(cx));
  JSAutoRealm in_realm(cx, global);
  if (!JS::InitRealmStandardClasses(cx)) fail(std::string(kContextFailed) + describe(cx));
  map_and_filter(cx, global, job);
  return nullptr;
}

int sandbox_main(int argc, char** argv) {
  if (argc != 4) return 2;
  // Dies with the program that started it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (std::to_string(getppid()) != argv[2]) return 2;
  rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  signal(SIGPIPE, SIG_DFL);

  Job job;
  std::uint64_t heap_limit = 0;
  std::from_chars(argv[1], argv[1] + std::strlen(argv[1]), heap_limit);
  job.heap_limit = heap_limit;
  std::from_chars(argv[3], argv[3] + std::strlen(argv[3]), g_step_limit_ms);
  job.input = read_input();

  std::uint64_t limit = data_bytes_now() + job.heap_limit + kEngineAllowance +
                        job.input.bytes * kRowCopiesPerInputByte;
  rlimit data{limit, limit};
  if (setrlimit(RLIMIT_DATA, &data) != 0) fail(std::string(kRuntimeFailed) + std::strerror(errno));
  g_out.put(proto::kLimit, std::to_string(limit));

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kEngineThreadStack);
  pthread_t thread;
  if (int err = pthread_create(&thread, &attr, &engine_thread, &job); err != 0) {
    fail(std::string(kRuntimeFailed) + std::strerror(err));
  }
  pthread_join(thread, nullptr);
  return 0;
}

}  // namespace

bool run_was_stopped() { return g_stop.load(); }

}  // namespace quorvane::commands::mapping

int main(int argc, char** argv) { return quorvane::commands::mapping::sandbox_main(argc, argv); }
