/*
 * Checks mapping runs from outside against a real sandbox process, so the sandbox program has to
 * be built and found by sandbox_path. One part goes through the command harness and compares exact
 * reply text; another calls humanize_js_error and memory_limit_for directly; the rest call the run
 * functions, in several tests watching the child through a RunObserver. Hostile scripts run partly
 * side by side on their own threads, since each may last a whole step limit, and the process is
 * measured before and after to see that nothing of a run remains.
 */
#include "src/commands/mapping/mapping.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "common/json/record.h"
#include "common/json/writer.h"
#include "src/commands/mapping/mapping_texts.h"
#include "src/lib/testing/command_harness.h"

namespace quorvane::commands::mapping {
namespace {

using common::json::Value;

const std::string kTime = kTimeLimitText;
const std::string kMemory = kMemoryLimitText;
const std::string kModify =
    "Your filter function attempted to modify the document. Modifications should only be made in MapRows. "
    "FilterRows should only return true/false.";

// The text has to be a valid JSON array, as the parse result is read at once.
std::vector<Value> rows_of(const std::string& json) { return common::json::parse(json)->get<std::vector<Value>>(); }

// `numbered(3)` is `[{"n":0},{"n":1},{"n":2}]`. Many scripts run on these rows answer with `m`, so
// a reply shows which rows were mapped and which came back as input.
std::vector<Value> numbered(int n) {
  std::vector<Value> rows;
  for (int i = 0; i < n; ++i) rows.push_back(Value{{"n", i}});
  return rows;
}

// The command as the page calls it: the reply's JSON text, or its error.
class MappingCommand : public ::testing::Test {
 protected:
  // The source is escaped by the JSON writer, so scripts may hold quotes freely; `rows_json` is
  // pasted in as it stands and must be valid JSON by itself.
  lib::testing::CallReply call(const std::string& source, const std::string& rows_json) {
    std::string args = "{\"source\":";
    common::json::write_string(args, source);
    args += ",\"rows\":" + rows_json + "}";
    return harness_.call("apply_mapping", args);
  }
  lib::testing::CommandHarness harness_{&register_commands,
                                        [] { return common::Result<std::filesystem::path>(::testing::TempDir()); }};
};

// Each case is compared as exact text, so the order of members and of error lines counts as well.
// Only a strict false drops a row: in the case of ten, FilterRows gives false for 0, 4 and 9, the
// number 0 for row 1 and undefined for the rest, so three go and row 1 stays. A step that throws
// keeps its row, and the run goes on with `fatal` false.
TEST_F(MappingCommand, RepliesByTheCasesOfARun) {
  struct Case {
    const char* name;
    std::string source;
    std::string rows;
    std::string reply;  // the exact JSON text, or the error text when !ok
    bool ok = true;
  };
  const std::string three = R"([{"a":1},{"a":2},{"a":3}])";
  const std::vector<Case> cases = {
      {"no rows", "function MapRows(r) { return r; }", "[]",
       R"({"mapped_rows":[],"errors":[],"filter_count":0,"fatal":false})"},
      {"no rows still needs MapRows", "var x = 1;", "[]", "\"MapRows function not found in source\"", false},
      {"const binding is not global", "const MapRows = (r) => r;", three,
       "\"MapRows function not found in source\"", false},
      {"var binding is global", "var MapRows = (r) => ({b: r.a});", three,
       R"({"mapped_rows":[{"b":1},{"b":2},{"b":3}],"errors":[],"filter_count":0,"fatal":false})"},
      {"returning nothing keeps rows", "function MapRows(r) {}", three,
       R"({"mapped_rows":[{"a":1},{"a":2},{"a":3}],"errors":[],"filter_count":0,"fatal":false})"},
      {"a string at row 2", "function MapRows(r, i) { if (i === 2) return 's'; return {b: i}; }", three,
       R"({"mapped_rows":[{"b":0},{"b":1},{"a":3}],"errors":["Row 2: mapping returned non-object"],"filter_count":0,"fatal":false})"},
      {"an array is not an object", "function MapRows(r, i) { return i ? {} : [1]; }", R"([{"a":1},{"a":2}])",
       R"({"mapped_rows":[{"a":1},{}],"errors":["Row 0: mapping returned non-object"],"filter_count":0,"fatal":false})"},
      {"date and function become {}", "function MapRows(r, i) { return i ? function f() {} : new Date(0); }",
       R"([{"a":1},{"a":2}])", R"({"mapped_rows":[{},{}],"errors":[],"filter_count":0,"fatal":false})"},
      {"async gives promises, so {}", "async function MapRows(r) { return {b: 1}; }", R"([{"a":1},{"a":2}])",
       R"({"mapped_rows":[{},{}],"errors":[],"filter_count":0,"fatal":false})"},
      {"null reads as undefined and comes back null",
       "function MapRows(r) { return {a: r.a, isNull: r.a === null, isUndef: r.a === undefined}; }",
       R"([{"a":null}])",
       R"({"mapped_rows":[{"a":null,"isNull":false,"isUndef":true}],"errors":[],"filter_count":0,"fatal":false})"},
      {"members come out sorted", "function MapRows(r) { return {z: 1, a: 2, m: [3, undefined, NaN]}; }", "[{}]",
       R"({"mapped_rows":[{"a":2,"m":[3,null,null],"z":1}],"errors":[],"filter_count":0,"fatal":false})"},
      {"rows and the array are shared by the calls",
       "function MapRows(r, i, all) { if (i === 0) all[1].seen = true; return {seen: !!r.seen, n: all.length}; }",
       "[{},{}]",
       R"({"mapped_rows":[{"n":2,"seen":false},{"n":2,"seen":true}],"errors":[],"filter_count":0,"fatal":false})"},
      {"three false of ten", "function MapRows(r) { return r; } function FilterRows(r, i) { return [0, 4, 9].includes(i) ? false : (i === 1 ? 0 : undefined); }",
       R"([{"n":0},{"n":1},{"n":2},{"n":3},{"n":4},{"n":5},{"n":6},{"n":7},{"n":8},{"n":9}])",
       R"({"mapped_rows":[{"n":1},{"n":2},{"n":3},{"n":5},{"n":6},{"n":7},{"n":8}],"errors":[],"filter_count":3,"fatal":false})"},
      {"a filter write is refused, a nested write changes nothing",
       "function MapRows(r) { return {a: r.a, inner: {x: 1}}; }"
       "function FilterRows(r, i) { r.inner.x = 2; if (i === 1) r.a = 9; return true; }",
       R"([{"a":1},{"a":2}])",
       R"({"mapped_rows":[{"a":1,"inner":{"x":1}},{"a":2,"inner":{"x":1}}],"errors":["Filter row 1: )" + kModify +
           R"("],"filter_count":0,"fatal":false})"},
      {"adding and deleting are refused too",
       "function MapRows(r) { return r; } function FilterRows(r, i) { if (i) delete r.a; else r.b = 1; }",
       R"([{"a":1},{"a":2}])",
       R"({"mapped_rows":[{"a":1},{"a":2}],"errors":["Filter row 0: )" + kModify + R"(","Filter row 1: )" + kModify +
           R"("],"filter_count":0,"fatal":false})"},
      {"a thrown error is its own name and message", "function MapRows(r, i) { throw new RangeError('bad ' + i); }",
       R"([{"a":1}])", R"({"mapped_rows":[{"a":1}],"errors":["Row 0: RangeError: bad 0"],"filter_count":0,"fatal":false})"},
      {"a thrown string is itself", "function MapRows(r) { throw 'oops'; }", R"([{"a":1}])",
       R"({"mapped_rows":[{"a":1}],"errors":["Row 0: oops"],"filter_count":0,"fatal":false})"},
      {"a thrown object is never asked for its text",
       "function MapRows(r) { throw {toString() { for (;;) {} }}; }", R"([{"a":1}])",
       R"({"mapped_rows":[{"a":1}],"errors":["Row 0: uncaught exception: an object that is not an Error"],"filter_count":0,"fatal":false})"},
      {"reading through undefined keeps its text", "function MapRows(r) { return r.missing.x; }", R"([{"a":1}])",
       R"({"mapped_rows":[{"a":1}],"errors":["Row 0: TypeError: r.missing is undefined"],"filter_count":0,"fatal":false})"},
      {"a cyclic result", "function MapRows(r) { const o = {a: 1}; o.self = {o}; return o; }", R"([{"a":1}])",
       R"J({"mapped_rows":[{"a":1}],"errors":["Row 0: Value contains itself (a cyclic structure)"],"filter_count":0,"fatal":false})J"},
      {"a shared but acyclic value is fine", "function MapRows(r) { const s = {x: 1}; return {p: s, q: s}; }", "[{}]",
       R"({"mapped_rows":[{"p":{"x":1},"q":{"x":1}}],"errors":[],"filter_count":0,"fatal":false})"},
      {"a result nested too deeply",
       "function MapRows(r) { let o = {}; for (let i = 0; i < 150; i++) o = {o}; return o; }", R"([{"a":1}])",
       R"({"mapped_rows":[{"a":1}],"errors":["Row 0: Value is nested deeper than 100 levels"],"filter_count":0,"fatal":false})"},
      {"a throwing getter", "function MapRows(r) { return {get x() { throw new Error('no'); }}; }", R"([{"a":1}])",
       R"({"mapped_rows":[{"a":1}],"errors":["Row 0: Failed to get property 'x': Error: no"],"filter_count":0,"fatal":false})"},
      {"__proto__ in a row is an own member", "function MapRows(r) { return {keys: Object.keys(r), p: r.__proto__}; }",
       R"([{"__proto__":{"x":1}}])",
       R"({"mapped_rows":[{"keys":["__proto__"],"p":{"x":1}}],"errors":[],"filter_count":0,"fatal":false})"},
      {"unbounded recursion is the stack line", "function f() { return f(); } function MapRows(r, i) { return i ? {ok: 1} : f(); }",
       R"([{"a":1},{"a":2}])",
       R"({"mapped_rows":[{"a":1},{"ok":1}],"errors":["Row 0: Stack overflow. Your function has too much recursion or nesting."],"filter_count":0,"fatal":false})"},
      {"the code is strict", "function MapRows(r) { undeclared = 1; return r; }", R"([{"a":1}])",
       R"({"mapped_rows":[{"a":1}],"errors":["Row 0: ReferenceError: assignment to undeclared variable undeclared"],"filter_count":0,"fatal":false})"},
      {"a source that does not parse", "function MapRows(r) {", "[]",
       "\"Source evaluation failed: SyntaxError: missing } after function body\"", false},
      {"no way out of the sandbox", "function MapRows(r) { return {t: [typeof require, typeof process, typeof setTimeout, typeof WebAssembly, typeof print]}; }",
       "[{}]",
       R"({"mapped_rows":[{"t":["undefined","undefined","undefined","undefined","undefined"]}],"errors":[],"filter_count":0,"fatal":false})"},
  };
  for (const auto& c : cases) {
    auto r = call(c.source, c.rows);
    ASSERT_TRUE(r.replied) << c.name;
    EXPECT_EQ(r.ok, c.ok) << c.name << ": " << r.payload;
    EXPECT_EQ(r.payload, c.reply) << c.name;
  }
}

// The first call lacks `rows` and the second has a number as source. Both fail in apply_mapping's
// argument reading, before a sandbox is started, and the text names the command and the argument
// at fault.
TEST_F(MappingCommand, ArgumentsAreReadFirst) {
  auto r = harness_.call("apply_mapping", R"({"source":"function MapRows(r){}"})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.payload,
            "\"invalid args `rows` for command `apply_mapping`: command apply_mapping missing required key rows\"");
  r = harness_.call("apply_mapping", R"({"source":1,"rows":[]})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.payload, "\"invalid args `source` for command `apply_mapping`: invalid type: integer `1`, expected a string\"");
}

TEST(MappingTexts, RewriteAndMemoryLimit) {
  struct Case {
    const char* text;
    std::string line;
  };
  // Four different engine errors about changing a protected object give the same kModify line.
  // `can't access property` opens much like some of them but must pass through unchanged, as it is
  // an ordinary script error.
  const std::vector<Case> cases = {
      {"interrupted", "C: " + kTime},
      {"out of memory", "C: " + kMemory},
      {"InternalError: allocation size overflow memory", "C: " + kMemory},
      {"InternalError: too much recursion", "C: Stack overflow. Your function has too much recursion or nesting."},
      {"RangeError: stack overflow", "C: Stack overflow. Your function has too much recursion or nesting."},
      {"TypeError: \"a\" is read-only", "C: " + kModify},
      {"TypeError: can't redefine non-writable property", "C: " + kModify},
      {"TypeError: can't define property \"b\": Object is not extensible", "C: " + kModify},
      {"TypeError: property \"a\" is non-configurable and can't be deleted", "C: " + kModify},
      {"TypeError: can't access property \"x\", r is undefined", "C: TypeError: can't access property \"x\", r is undefined"},
      {"Error: anything else", "C: Error: anything else"},
  };
  for (const auto& c : cases) EXPECT_EQ(humanize_js_error(c.text, "C"), c.line) << c.text;

  // This and the next value rest on the floor of 128 MiB: sixteen times 1,000,000 is still only
  // 16,000,000.
  EXPECT_EQ(memory_limit_for(0), 134217728u);
  EXPECT_EQ(memory_limit_for(1000000), 134217728u);
  // Between the bounds the limit is sixteen times the row bytes: 20,000,000 gives 320,000,000.
  EXPECT_EQ(memory_limit_for(20000000), 320000000u);
  // Sixteen times 200,000,000 is 3,200,000,000, so the ceiling of 2 GiB applies.
  EXPECT_EQ(memory_limit_for(200000000), 2147483648u);
  EXPECT_EQ(memory_limit_for(~0ull), 2147483648u);  // saturates instead of wrapping
}

// What the process holds: memory the allocator keeps on its free lists (one arena per thread
// that ran a step, so more or less of it by how the threads happened to overlap) is handed
// back first, so that only what a run left behind counts.
long resident_kib() {
  malloc_trim(0);
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  // statm counts in pages, with the total size first and the resident size second. If the file
  // can't be opened or read, the result is 0.
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

struct Outcome {
  // A Result has to hold a value or an error from the start; run_observed replaces this one with
  // the outcome of the run.
  common::Result<MappingResult> result{common::Err{std::string("not run")}};
  long peak_rss_kib = 0;
  std::uint64_t data_limit = 0;
};

Outcome run_observed(const std::string& source, const std::vector<Value>& rows,
                     std::uint64_t step_limit_ms = kStepLimitMs) {
  // The observer holds atomics and can't be copied, so its plain numbers move to an Outcome that a
  // future can hand over. They are read after the run has returned, when nothing writes them any
  // more.
  RunObserver observer;
  Outcome out;
  out.result = run_mapping_in(sandbox_path(), source, rows, &observer, step_limit_ms);
  out.peak_rss_kib = observer.peak_rss_kib;
  out.data_limit = observer.data_limit;
  return out;
}

// Hostile scripts amid good rows, run side by side (each takes up to one step limit).
TEST(MappingSandbox, HostileScriptsEndInTheirReplies) {
  // Row 1 fails without stopping the run and row 5 never returns, so one run shows an error that
  // is passed over and one that ends it.
  const std::string map_endless = "function MapRows(r, i) { if (i === 1) return 's'; if (i === 5) for (;;) {} return {m: i}; }";
  // The outer loop starts again after each caught exception, so the run ends as expected only if
  // the script can't catch the time-limit stop.
  const std::string map_catching =
      "function MapRows(r, i) { if (i === 0) for (;;) { try { for (;;) {} } catch (e) {} } return {m: i}; }";
  // Row 0 has been dropped by the time row 1 hangs; the reply must undo that, with three rows and
  // a filter_count of 0.
  const std::string filter_endless =
      "function MapRows(r, i) { return {m: i}; } function FilterRows(r, i) { if (i === 1) for (;;) {} return false; }";
  // Hangs before MapRows can be called, so no step has begun when the limit strikes.
  const std::string top_level = "for (;;) {} function MapRows(r) { return r; }";
  // Each fills memory at the first row: with arrays, typed arrays, strings.
  const std::vector<std::string> bombs = {
      "function MapRows(r, i) { if (i === 0) { let a = [1]; for (;;) a = a.concat(a); } return {m: i}; }",
      "function MapRows(r, i) { if (i === 0) { const a = []; for (;;) a.push(new Float64Array(1 << 20)); } return {m: i}; }",
      "function MapRows(r, i) { if (i === 0) { const a = []; for (let k = 0;; k++) a.push('x'.repeat(10000000) + k); } return {m: i}; }",
  };
  // Two hundred such rows make about 200 MB of reply, more than the 128 MiB that small inputs
  // allow.
  const std::string big_reply = "function MapRows(r, i) { return {s: 'y'.repeat(1000000) + i}; }";
  // The endless loop runs after MapRows has returned, when the result's members are read, which
  // must still count as part of the step.
  const std::string getter_endless = "function MapRows(r, i) { return i ? {m: i} : {get x() { for (;;) {} }}; }";

  // The program's own threads and memory before: nothing of a run stays behind.
  std::size_t threads_before = thread_count();
  long rss_before = resident_kib();
  // A harmless run measures the child's own size, the allowance added to the limit in the check on
  // the bombs.
  Outcome idle = run_observed("function MapRows(r) { return r; }", numbered(1));
  ASSERT_TRUE(idle.result.ok()) << idle.result.error();

  auto seven = numbered(7);
  auto three = numbered(3);
  // The lambda copies script and rows, so the run doesn't depend on temporaries such as
  // `numbered(200)`. std::launch::async starts each run on its own thread.
  auto go = [](const std::string& s, const std::vector<Value>& rows) {
    return std::async(std::launch::async, [s, rows] { return run_observed(s, rows); });
  };
  // The bombs first, one at a time, with a longer step limit: filling memory takes the
  // engine seconds of collecting near its limit, and on a busy machine that must not turn
  // into a time-limit stop. What they check is the memory limit.
  for (const auto& bomb : bombs) {
    auto b = run_observed(bomb, three, 60000);
    ASSERT_TRUE(b.result.ok()) << b.result.error();
    // Running out of memory ends only that row's step: row 0 comes back as input and rows 1 and 2
    // are still mapped. A time-limit stop, by contrast, ends the run and sets `fatal`.
    EXPECT_EQ(b.result->mapped_rows, rows_of(R"([{"n":0},{"m":1},{"m":2}])")) << bomb;
    EXPECT_EQ(b.result->errors, std::vector<std::string>{"Row 0: " + kMemory}) << bomb;
    EXPECT_FALSE(b.result->fatal);
    // The address-space limit holds the child: its peak stays within it plus its idle size.
    EXPECT_GT(b.data_limit, 0u);
    EXPECT_LE(static_cast<std::uint64_t>(b.peak_rss_kib) * 1024,
              b.data_limit + static_cast<std::uint64_t>(idle.peak_rss_kib) * 1024);
  }
  auto f_map = go(map_endless, seven);
  auto f_catch = go(map_catching, three);
  auto f_filter = go(filter_endless, three);
  auto f_top = go(top_level, three);
  auto f_big = go(big_reply, numbered(200));
  auto f_getter = go(getter_endless, three);

  auto map = f_map.get();
  ASSERT_TRUE(map.result.ok()) << map.result.error();
  // Row 0 had been mapped before the hang, yet a stop in the map phase gives back the input rows
  // as a whole.
  EXPECT_EQ(map.result->mapped_rows, seven);
  EXPECT_EQ(map.result->errors, (std::vector<std::string>{"Row 1: mapping returned non-object", "Row 5: " + kTime}));
  EXPECT_TRUE(map.result->fatal);
  EXPECT_EQ(map.result->filter_count, 0u);

  auto caught = f_catch.get();
  ASSERT_TRUE(caught.result.ok()) << caught.result.error();
  EXPECT_EQ(caught.result->mapped_rows, three);
  EXPECT_EQ(caught.result->errors, std::vector<std::string>{"Row 0: " + kTime});
  EXPECT_TRUE(caught.result->fatal);

  auto filter = f_filter.get();
  ASSERT_TRUE(filter.result.ok()) << filter.result.error();
  EXPECT_EQ(filter.result->mapped_rows, rows_of(R"([{"m":0},{"m":1},{"m":2}])"));
  EXPECT_EQ(filter.result->errors, std::vector<std::string>{"Filter row 1: " + kTime});
  EXPECT_TRUE(filter.result->fatal);
  EXPECT_EQ(filter.result->filter_count, 0u);

  auto top = f_top.get();
  ASSERT_FALSE(top.result.ok());
  EXPECT_EQ(top.result.error(), "Source evaluation failed: " + kTime);

  auto big = f_big.get();
  // run_mapping_in counts the bytes received and gives up during the 135th row: 134 rows of
  // slightly over 1,000,000 bytes stay below 134,217,728.
  ASSERT_FALSE(big.result.ok());
  EXPECT_EQ(big.result.error(), kMemory);

  auto getter = f_getter.get();
  ASSERT_TRUE(getter.result.ok()) << getter.result.error();
  EXPECT_EQ(getter.result->errors, std::vector<std::string>{"Row 0: " + kTime});
  EXPECT_TRUE(getter.result->fatal);

  EXPECT_EQ(thread_count(), threads_before);
  // The 64 MiB of slack leaves room for ordinary allocator growth, yet a kept reply buffer of the
  // size big_reply reaches would exceed it.
  EXPECT_LT(resident_kib() - rss_before, 64 * 1024);
}

// A child that dies in a step, or stops answering, ends the run as a stop does.
TEST(MappingSandbox, ADeadOrSilentChildEndsTheRun) {
  // Row 1 keeps busy for 3000 ms, under the 5000 ms step limit, so without a signal the run would
  // be expected to finish normally. That leaves a wide window for the signal to land inside the
  // step.
  const std::string slow_row_one =
      "function MapRows(r, i) { if (i === 1) { const t = Date.now(); while (Date.now() - t < 3000) {} } return {m: i}; }";
  auto rows = numbered(3);
  auto with_signal = [&](int sig) {
    // `sig` is copied because the parameter is gone once with_signal returns; script and rows are
    // held by reference and outlive both futures.
    return std::async(std::launch::async, [&, sig] {
      RunObserver observer;
      std::thread signaller([&] {
        // Once row 1's step has begun.
        while (observer.steps_begun.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(observer.child_pid.load(), sig);
      });
      auto r = run_mapping(slow_row_one, rows, &observer);
      // The signaller uses `observer`, so it has to end before that goes out of scope.
      signaller.join();
      return r;
    });
  };
  auto killed = with_signal(SIGKILL);
  // A stopped child cannot interrupt itself; the command's own clock ends it.
  auto stopped = with_signal(SIGSTOP);

  auto k = killed.get();
  ASSERT_TRUE(k.ok()) << k.error();
  EXPECT_EQ(k->mapped_rows, rows);
  // run_mapping_in doesn't look at how a child ended, so a death inside a step reads as exhausted
  // memory, even after a plain SIGKILL.
  EXPECT_EQ(k->errors, std::vector<std::string>{"Row 1: " + kMemory});
  EXPECT_TRUE(k->fatal);

  auto start = std::chrono::steady_clock::now();
  auto s = stopped.get();
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->mapped_rows, rows);
  EXPECT_EQ(s->errors, std::vector<std::string>{"Row 1: " + kTime});
  EXPECT_TRUE(s->fatal);
  // The stopped child is killed 6000 ms after row 1 began, 5000 for the step plus kKillGraceMs,
  // which leaves about 4 seconds for a slow machine. SIGKILL works on a stopped process too.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(MappingSandbox, AMissingSandboxIsARuntimeFailure) {
  EXPECT_EQ(std::filesystem::path(sandbox_path()).filename(), "quorvane-mapping-sandbox");
  EXPECT_TRUE(std::filesystem::exists(sandbox_path()));
  auto r = run_mapping_in("/nonexistent/quorvane-mapping-sandbox", "function MapRows(r) {}", numbered(1));
  ASSERT_FALSE(r.ok());
  // Error 2 is ENOENT, taken from the return value of posix_spawn, so the run ends before there is
  // a Child to reap.
  EXPECT_EQ(r.error(), "Failed to create JS runtime: No such file or directory (os error 2)");
}

// Steps just under the limit never stop a run, however long it lasts in all. Slow: run by
// itself as the ctest entry mapping_slow_steps (label "slow").
TEST(MappingSlow, DISABLED_TwoFourSecondRowsComplete) {
  // Together the rows take about 8000 ms, beyond the 5000 ms limit, so the run completes only if
  // the clock starts anew with each step.
  auto r = run_mapping(
      "function MapRows(r, i) { const t = Date.now(); while (Date.now() - t < 4000) {} return {m: i}; }", numbered(2));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->mapped_rows, rows_of(R"([{"m":0},{"m":1}])"));
  EXPECT_TRUE(r->errors.empty());
  EXPECT_FALSE(r->fatal);
}

}  // namespace
}  // namespace quorvane::commands::mapping
