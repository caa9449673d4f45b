/*
 * Drives the command dispatcher end to end: a test fills a table, moves it into a Dispatcher over
 * the fixture's runtime, and sends calls through a TestDriver that captures the reply. The cases
 * pin which thread a handler runs on, what registration refuses, the exact reply and error
 * payloads, how channel arguments resolve, and how areas receive their services. The table has to
 * be filled before it is moved, since the dispatcher then owns it. Handlers report back through
 * shared or captured state that outlives the dispatcher.
 */
#include "src/lib/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "src/lib/runtime.h"
#include "src/lib/services.h"
#include "src/lib/testing/test_driver.h"

namespace quorvane::lib {
namespace {

using testing::CallReply;
using testing::TestDriver;

// Maps a command to the thread its handler ran on. Handlers write from the test thread and from
// workers, hence the mutex; the test reads an entry only after that command has replied, when its
// note is already made.
struct Recorded {
  std::mutex mu;
  std::map<std::string, std::thread::id> threads;
  void note(const std::string& name) {
    std::lock_guard lock(mu);
    threads[name] = std::this_thread::get_id();
  }
};

class DispatcherTest : public ::testing::Test {
 protected:
  // Built anew for each test and destroyed after the test body's locals, so the dispatcher's
  // reference to it stays valid for as long as the dispatcher exists.
  Runtime runtime_{Runtime::Options{2, 2}};
  Services services_;
};

// Registers all ten loop-thread commands plus three others with handlers that note their thread,
// then compares those notes with the calling thread and the runtime's workers.
TEST_F(DispatcherTest, LoopThreadCommandsRunOnTheCallerAndOthersOnRuntimeWorkers) {
  auto rec = std::make_shared<Recorded>();
  CommandTable table;
  for (std::string_view name : kLoopThreadCommands) {
    ASSERT_TRUE(table.add_sync(std::string(name), [rec](const Invocation& inv) -> CommandResult {
      rec->note(inv.command());
      return Json(nullptr);
    }));
  }
  // None of these is in kLoopThreadCommands; add_async would refuse one that was.
  const std::vector<std::string> async_names = {"list_tables", "query_table_stream",
                                                "get_store_value"};
  for (const auto& name : async_names) {
    ASSERT_TRUE(table.add_async(name, [rec](Invocation inv) -> asio::awaitable<CommandResult> {
      rec->note(inv.command());
      co_return Json(nullptr);
    }));
  }
  Dispatcher dispatcher(std::move(table), runtime_);
  TestDriver driver(dispatcher);

  const auto me = std::this_thread::get_id();
  const auto workers = runtime_.worker_ids();
  for (std::string_view name : kLoopThreadCommands) {
    CallReply r = driver.call(std::string(name));
    ASSERT_TRUE(r.replied) << name;
    // The reply as well as the handler must stay on the caller, so a synchronous command is
    // finished by the time invoke returns.
    EXPECT_EQ(r.reply_thread, me) << name << " replied off the calling thread";
    EXPECT_EQ(rec->threads[std::string(name)], me) << name;
  }
  for (const auto& name : async_names) {
    CallReply r = driver.call(name);
    ASSERT_TRUE(r.replied) << name;
    auto t = rec->threads[name];
    EXPECT_NE(t, me) << name;
    // Being off the calling thread is not enough: the handler's thread must be one of the
    // runtime's own workers.
    EXPECT_NE(std::find(workers.begin(), workers.end(), t), workers.end()) << name;
  }
}

// Makes six attempts with two names, each name tried once the wrong way and twice the right way. A
// refused attempt must leave nothing behind: get_settings is refused as asynchronous and still
// accepted as synchronous right after.
TEST_F(DispatcherTest, RegistrationKeepsTheThreadingRuleAndOneEntryPerName) {
  CommandTable table;
  auto sync = [](const Invocation&) -> CommandResult { return Json(1); };
  auto async = [](Invocation) -> asio::awaitable<CommandResult> { co_return Json(2); };
  EXPECT_FALSE(table.add_sync("list_tables", sync));     // not a loop-thread command
  EXPECT_FALSE(table.add_async("get_settings", async));  // must run on the loop thread
  EXPECT_TRUE(table.add_sync("get_settings", sync));
  EXPECT_FALSE(table.add_sync("get_settings", sync));
  EXPECT_TRUE(table.add_async("list_tables", async));
  EXPECT_FALSE(table.add_async("list_tables", async));
  // Only the two accepted registrations count; neither the two rule breaks nor the two repeats add
  // an entry.
  EXPECT_EQ(table.size(), 2u);
}

TEST_F(DispatcherTest, RepliesAndUnknownCommands) {
  CommandTable table;
  table.add_async("answer", [](Invocation) -> asio::awaitable<CommandResult> {
    // Built as b, a, f but stored in a byte-ordered object, so the reply reads a, b, f. The double
    // 2.0 keeps its fraction in the text.
    co_return Json{{"b", 1}, {"a", "x\ny"}, {"f", 2.0}};
  });
  table.add_async("fail", [](Invocation) -> asio::awaitable<CommandResult> {
    co_return common::Err{std::string("Table 'T' not found\nsecond \"line\"")};
  });
  table.add_async("throws", [](Invocation) -> asio::awaitable<CommandResult> {
    throw std::runtime_error("boom");
    // Never reached, but the co_return makes this lambda a coroutine. Without it the exception
    // would leave the plain call that creates the task instead of the running task.
    co_return Json(nullptr);
  });
  table.add_sync("get_settings", [](const Invocation&) -> CommandResult { return Json(nullptr); });
  Dispatcher dispatcher(std::move(table), runtime_);
  TestDriver driver(dispatcher);

  struct Case {
    std::string name;
    bool ok;
    std::string payload;
  };
  // Payloads are compared as raw JSON text: a newline in a message appears as backslash and n, and
  // an error is a quoted string. An exception becomes an error reply that names the command, and
  // Get_Settings fails although get_settings is registered, because names match by exact case.
  const std::vector<Case> cases = {
      {"answer", true, R"({"a":"x\ny","b":1,"f":2.0})"},
      {"get_settings", true, "null"},
      {"fail", false, R"("Table 'T' not found\nsecond \"line\"")"},
      {"throws", false, R"("command throws failed: boom")"},
      {"no_such_command", false, R"("command no_such_command not found")"},
      {"Get_Settings", false, R"("command Get_Settings not found")"},
  };
  for (const auto& c : cases) {
    CallReply r = driver.call(c.name);
    ASSERT_TRUE(r.replied) << c.name;
    EXPECT_EQ(r.ok, c.ok) << c.name;
    EXPECT_EQ(r.payload, c.payload) << c.name;
  }
}

struct ArgCase {
  std::string args;
  std::string expected;  // "ok:<value>" or the whole error text
};

// A command with one required text, one optional whole number and one required record.
struct Page {
  // The initial 0 does not make the member optional: an empty page object fails with the
  // missing-field text. start may be absent because its type is std::optional, and the cases leave
  // it out.
  std::int64_t size = 0;
  std::optional<std::string> start;
  static constexpr std::string_view json_name = "Page";
  static constexpr auto json_fields() {
    return common::json::fields(common::json::field("size", &Page::size),
                           common::json::field("start", &Page::start));
  }
};

// Runs the same cases twice, once with a handler that copies its arguments and once with one that
// moves them out, and expects identical replies.
TEST_F(DispatcherTest, ArgumentErrorsCarryTheShellTexts) {
  std::atomic<int> ran{0};
  // The handler reads its arguments by copy (arg, opt) or, `taking`, by moving them out
  // (take): both read the same values and refuse with the same texts.
  auto handler = [&ran](bool taking) {
    // The invocation comes by value, so the coroutine owns its arguments after invoke has
    // returned, and take, which is not const, can be called on it. taking is captured by value
    // because the outer call is over by then.
    return [&ran, taking](Invocation inv) -> asio::awaitable<CommandResult> {
      // The order of these reads decides which error is reported: an empty object lacks both
      // tableName and page, and the reply names tableName.
      auto name = taking ? inv.take<std::string>("tableName") : inv.arg<std::string>("tableName");
      if (!name) co_return common::Err{name.error()};
      // opt<T> is arg of std::optional<T>, so take has to name the optional type itself to accept
      // a missing or null limit in the same way.
      auto limit = taking ? inv.take<std::optional<std::int32_t>>("limit") : inv.opt<std::int32_t>("limit");
      if (!limit) co_return common::Err{limit.error()};
      auto page = taking ? inv.take<Page>("page") : inv.arg<Page>("page");
      if (!page) co_return common::Err{page.error()};
      ++ran;
      co_return Json(*name + "/" + (*limit ? std::to_string(**limit) : "none") + "/" +
                     std::to_string(page->size));
    };
  };

  // Unknown keys such as extra are ignored, since no handler asks for them. 3000000000 is above
  // the 32-bit maximum of 2147483647, so it is an invalid value, not an invalid type. An empty
  // argument text behaves like an empty object.
  const std::vector<ArgCase> cases = {
      {R"({"tableName":"T","page":{"size":3}})", "ok:T/none/3"},
      {R"({"tableName":"T","limit":null,"page":{"size":3},"extra":1})", "ok:T/none/3"},
      {R"({"tableName":"T","limit":7,"page":{"size":3}})", "ok:T/7/3"},
      {R"({})",
       "invalid args `tableName` for command `scan_table`: command scan_table missing required "
       "key tableName"},
      {R"({"tableName":null})",
       "invalid args `tableName` for command `scan_table`: command scan_table missing required "
       "key tableName"},
      {R"({"tableName":5})",
       "invalid args `tableName` for command `scan_table`: invalid type: integer `5`, expected a "
       "string"},
      {R"({"tableName":"T","limit":"x"})",
       "invalid args `limit` for command `scan_table`: invalid type: string \"x\", expected i32"},
      {R"({"tableName":"T","limit":3000000000})",
       "invalid args `limit` for command `scan_table`: invalid value: integer `3000000000`, "
       "expected i32"},
      {R"({"tableName":"T","page":{}})",
       "invalid args `page` for command `scan_table`: missing field `size`"},
      {R"({"tableName":"T","page":7})",
       "invalid args `page` for command `scan_table`: invalid type: integer `7`, expected struct "
       "Page"},
      {"", "invalid args `tableName` for command `scan_table`: command scan_table missing "
           "required key tableName"},
  };
  int expected_runs = 0;
  for (bool taking : {false, true}) {
    // A fresh table for each pass, because a second scan_table in the same one would be refused.
    // The name also appears in the expected error texts.
    CommandTable table;
    table.add_async("scan_table", handler(taking));
    Dispatcher dispatcher(std::move(table), runtime_);
    TestDriver driver(dispatcher);
    for (const auto& c : cases) {
      CallReply r = driver.call("scan_table", c.args);
      ASSERT_TRUE(r.replied) << c.args;
      if (c.expected.rfind("ok:", 0) == 0) {
        ++expected_runs;
        EXPECT_TRUE(r.ok) << c.args << " -> " << r.payload;
        // Dropping the three characters of the prefix and dumping the rest adds the JSON quotes:
        // ok:T/7/3 expects the payload "T/7/3" with its quotes.
        EXPECT_EQ(r.payload, Json(c.expected.substr(3)).dump()) << c.args << (taking ? " (taking)" : "");
      } else {
        EXPECT_FALSE(r.ok) << c.args;
        EXPECT_EQ(r.payload, reply_error_payload(c.expected)) << c.args << (taking ? " (taking)" : "");
      }
    }
  }
  // Three accepted cases in two passes give 6.
  EXPECT_EQ(ran.load(), expected_runs);  // a refused argument never reaches the handler body
}

// Keeps the messages sent to it. Handlers send from worker threads while the test reads from its
// own, so both go through the mutex and sent() hands out a copy.
class RecordingChannel : public Channel {
 public:
  explicit RecordingChannel(uint32_t id) : id_(id) {}
  bool send(const std::string& m) override {
    std::lock_guard lock(mu_);
    sent_.push_back(m);
    return true;
  }
  void close() override { closed_ = true; }
  uint32_t id() const override { return id_; }
  std::vector<std::string> sent() {
    std::lock_guard lock(mu_);
    return sent_;
  }

 private:
  uint32_t id_;
  std::mutex mu_;
  std::vector<std::string> sent_;
  std::atomic<bool> closed_{false};
};

TEST_F(DispatcherTest, ChannelArgumentsResolveThroughTheShell) {
  CommandTable table;
  table.add_async("scan_table_stream", [](Invocation inv) -> asio::awaitable<CommandResult> {
    auto ch = inv.channel("onEvent");
    if (!ch) co_return common::Err{ch.error()};
    (*ch)->send(R"({"type":"complete"})");
    // The reply itself is null; the message travels only through the channel.
    co_return Json(nullptr);
  });
  Dispatcher dispatcher(std::move(table), runtime_);
  TestDriver driver(dispatcher);
  auto ch = std::make_shared<RecordingChannel>(7);
  driver.add_channel(ch);

  // The channel id may come as a bare number, as an object with an id member, or as a string with
  // the __CHANNEL__: prefix; all three must find channel 7.
  for (const char* args : {R"({"onEvent":7})", R"({"onEvent":{"id":7}})",
                           R"({"onEvent":"__CHANNEL__:7"})"}) {
    CallReply r = driver.call("scan_table_stream", args);
    EXPECT_TRUE(r.ok) << args << " " << r.payload;
  }
  EXPECT_EQ(ch->sent().size(), 3u);

  CallReply missing = driver.call("scan_table_stream", "{}");
  EXPECT_EQ(missing.payload,
            reply_error_payload("invalid args `onEvent` for command `scan_table_stream`: command "
                                "scan_table_stream missing required key onEvent"));
  // A well-formed id that matches no channel is refused too; only the failure is checked, not its
  // text.
  CallReply unknown = driver.call("scan_table_stream", R"({"onEvent":8})");
  EXPECT_FALSE(unknown.ok);
}

struct Counter {
  std::atomic<int> n{0};
};
// Never put into the services, so an area that asks for it cannot be registered.
struct Absent {};

// An area's registration function: the parameters after the table are the services it needs. The
// handler keeps a reference, so the counter must outlive the table.
void register_counter(CommandTable& table, Counter& counter) {
  table.add_sync("get_capacity_stats", [&counter](const Invocation&) -> CommandResult { return Json(++counter.n); });
}

void register_with_absent(CommandTable& table, Counter&, const Absent&) {
  table.add_sync("clear_session_metrics", [](const Invocation&) -> CommandResult { return Json(nullptr); });
}

// Registers one area whose service exists and one that lacks a service, then calls a command of
// each.
TEST_F(DispatcherTest, RegistrationHandsEachAreaTheServicesItNames) {
  auto counter = std::make_shared<Counter>();
  ASSERT_TRUE(services_.put(counter));
  EXPECT_FALSE(services_.put(std::make_shared<Counter>()));  // created once
  CommandTable table;
  Registration registration(table, services_);
  EXPECT_TRUE(registration.add(&register_counter));
  EXPECT_TRUE(registration.status());
  // An area with a missing service is left out whole, and the service is named.
  EXPECT_FALSE(registration.add(&register_with_absent));
  ASSERT_FALSE(registration.status());
  // The text holds the full type name, so moving or renaming Absent changes it.
  EXPECT_EQ(registration.status().error(),
            "service quorvane::lib::(anonymous namespace)::Absent is not available");
  // Had register_with_absent run, its command would make this 2.
  EXPECT_EQ(table.size(), 1u);

  Dispatcher dispatcher(std::move(table), runtime_);
  TestDriver driver(dispatcher);
  EXPECT_EQ(driver.call("get_capacity_stats").payload, "1");
  EXPECT_EQ(driver.call("get_capacity_stats").payload, "2");
  EXPECT_EQ(counter->n.load(), 2);
  CallReply r = driver.call("clear_session_metrics");
  EXPECT_FALSE(r.ok);
  // The left-out area's command is a permitted loop-thread name, but with no entry it gets the
  // unknown-command reply.
  EXPECT_EQ(r.payload, reply_error_payload(unknown_command_text("clear_session_metrics")));
  // The refused second put did not replace the first counter.
  EXPECT_EQ(services_.find<Counter>(), counter.get());
}

}  // namespace
}  // namespace quorvane::lib
