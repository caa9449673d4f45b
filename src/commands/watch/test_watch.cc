/*
 * Lets tests drive watch polling step by step, with time moved by hand and query results queued in
 * advance. The fake clock keeps a list of waiting tasks and wakes those whose deadline `advance`
 * has reached, while the scripted query hands out its outcomes from a blocking pool thread.
 * `LoopFixture` joins both to a `WatchManager` and runs polling tasks on records it inserts
 * itself; `WatchCommandsFixture` goes through the command table instead. A loop test typically
 * queues outcomes, starts a task, waits until it is parked, advances the clock, and then reads the
 * events or the record.
 */
#include "src/commands/watch/test_watch.h"

#include <thread>

#include "engine/actions/create_table/request.h"
#include "engine/database.h"
#include "src/commands/watch/diff.h"
#include "src/lib/runtime.h"

namespace quorvane::commands::watch::testing {

// ---- FakeWatchClock ---------------------------------------------------------------------

WatchClock::TimePoint FakeWatchClock::now() const {
  std::lock_guard lock(mu_);
  return base_ + offset_;
}

std::uint64_t FakeWatchClock::epoch_ms() const {
  std::lock_guard lock(mu_);
  // Counts from a fixed start, not from real time, so tests can expect literal stamps: after
  // advancing 5 s this gives 1700000005000.
  return kStartEpochMs + static_cast<std::uint64_t>(offset_.count());
}

// The returned handle is the registration: dropping it takes the waiter off the list. It keeps a
// plain pointer to the clock, so it must not outlive it. Registering does not call `wake`, even
// for a deadline already reached; that is left to `advance`.
std::shared_ptr<void> FakeWatchClock::on_wait(TimePoint deadline, std::function<void()> wake) const {
  struct Registration {
    const FakeWatchClock* clock;
    std::uint64_t id;
    ~Registration() {
      // Takes the clock's mutex, so a handle must not be dropped by code that already holds it.
      std::lock_guard lock(clock->mu_);
      clock->waiters_.erase(id);
      clock->cv_.notify_all();
    }
  };
  std::lock_guard lock(mu_);
  const std::uint64_t id = next_id_++;
  waiters_.emplace(id, Waiter{deadline, std::move(wake)});
  cv_.notify_all();
  return std::shared_ptr<Registration>(new Registration{this, id});
}

void FakeWatchClock::advance(std::chrono::milliseconds d) {
  // The callbacks are copied under the lock and run after it is released. A woken task may drop
  // its handle, whose destructor needs the same mutex, and calling `wake` with it held could
  // deadlock. A copied callback can therefore run after its waiter has gone.
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(mu_);
    offset_ += d;
    for (const auto& [id, w] : waiters_) {
      // A deadline equal to the new time is due: with one at 10 s, the second of two 5 s steps
      // wakes it. The waiter stays listed until its handle is dropped, so a later step would wake
      // it again.
      if (w.deadline <= base_ + offset_) due.push_back(w.wake);
    }
  }
  for (auto& wake : due) wake();
}

bool FakeWatchClock::wait_parked(std::size_t tasks) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, 1s, [&] {
    std::size_t parked = 0;
    // A waiter whose deadline has passed is not counted, since its task has been woken and still
    // has work to do. Counting it would let a test go on before the poll had happened.
    for (const auto& [id, w] : waiters_) parked += w.deadline > base_ + offset_ ? 1 : 0;
    return parked >= tasks;
  });
}

// ---- ScriptedQuery ----------------------------------------------------------------------

WatchQueryResult ScriptedQuery::page(std::vector<json> items, double rcu, bool has_more, std::uint64_t duration_ms) {
  return WatchQueryResult{std::move(items), rcu, duration_ms, has_more};
}

void ScriptedQuery::push(common::Result<WatchQueryResult> outcome) {
  std::lock_guard lock(mu_);
  outcomes_.push_back(std::move(outcome));
}

void ScriptedQuery::hold() {
  std::lock_guard lock(mu_);
  held_ = true;
}

void ScriptedQuery::release() {
  std::lock_guard lock(mu_);
  held_ = false;
  cv_.notify_all();
}

std::size_t ScriptedQuery::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

bool ScriptedQuery::wait_calls(std::size_t n) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, 5s, [&] { return calls_ >= n; });
}

common::Result<WatchQueryResult> ScriptedQuery::next() {
  std::unique_lock lock(mu_);
  // Counted and announced before the hold, so `wait_calls` can see a call that is still blocked.
  // Tests rely on this to act in the middle of a query.
  ++calls_;
  cv_.notify_all();
  cv_.wait(lock, [&] { return !held_; });
  // The outcome is picked after the hold ends, so one pushed while the call was blocked can still
  // answer it. An empty queue gives an empty page and no error.
  if (outcomes_.empty()) return page({});
  auto out = std::move(outcomes_.front());
  outcomes_.pop_front();
  return out;
}

boost::asio::awaitable<common::Result<WatchQueryResult>> ScriptedQuery::run(lib::AppHandle& app) {
  // `next` may block on the condition variable, so it runs on the blocking pool and leaves the
  // event loop's threads free. The plain `this` means the object must live until the call has
  // ended.
  auto job = app.runtime().run_blocking([this] { return next(); });
  co_return co_await std::move(job);
}

QueryStep ScriptedQuery::step() {
  // The database manager and the snapshot are ignored, which is why the fixture can start tasks
  // with a null manager.
  return [this](lib::AppHandle& app, const dynamo::DbManager*, const PollSnapshot&) { return run(app); };
}

// ---- Events and configs -----------------------------------------------------------------

std::vector<json> events_named(const lib::testing::FakeShellHost& shell, const std::string& name) {
  std::vector<json> out;
  for (const auto& e : shell.events()) {
    if (e.name == name) out.push_back(json::parse(e.payload_json));
  }
  return out;
}

std::vector<std::string> event_log(const lib::testing::FakeShellHost& shell) {
  std::vector<std::string> out;
  for (const auto& e : shell.events()) out.push_back(e.name + " " + e.payload_json);
  return out;
}

WatchConfig sample_config(std::uint32_t interval_seconds, std::uint32_t max_minutes, std::optional<double> budget,
                          WatchIntent intent) {
  WatchConfig c;
  c.table_name = "Tab";
  c.replay_params.key_condition_expression = "pk = :p";
  c.replay_params.expression_attribute_values = json{{":p", "u#1"}};
  c.interval_seconds = interval_seconds;
  c.description = "orders of u#1";
  c.max_duration_minutes = max_minutes;
  c.max_rcu_budget = budget;
  c.pk_name = "pk";
  c.sk_name = "sk";
  c.watch_intent = intent;
  c.force_start = false;
  return c;
}

// ---- LoopFixture ------------------------------------------------------------------------

LoopFixture::LoopFixture() {
  app = std::make_shared<lib::AppHandle>(shell, rt, services,
                                         []() -> common::Result<std::filesystem::path> { return std::filesystem::path("/nonexistent"); });
  services.put(app);
  auto deps = std::make_shared<PollDeps>();
  deps->clock = clock;
  deps->query = query->step();
  manager = std::make_shared<WatchManager>(deps);
}

LoopFixture::~LoopFixture() {
  // A held query would keep a pool thread from ever ending.
  query->release();
  // Stopped by hand, before the members go. They are destroyed in reverse order of declaration, so
  // the manager, query and clock would otherwise be gone while the runtime's threads might still
  // use them.
  rt.stop();
}

PollTask LoopFixture::start(const std::string& id, WatchConfig config, const std::vector<json>& initial,
                            double initial_rcu) {
  auto token = std::make_shared<CancelToken>();
  WatchState rec;
  rec.id = id;
  rec.profile = "p1";
  rec.started_at = clock->epoch_ms();
  rec.last_poll_at = rec.started_at;
  rec.consumed_rcu = initial_rcu;
  // Has to come before the config is moved into the record on the next line, as it reads the key
  // names from it.
  rec.previous_hashes = build_hash_map(initial, config.pk_name, config.sk_name);
  rec.config = std::move(config);
  rec.cancel_token = token;
  // The record goes in before the task starts, because the task works on the record found under
  // this id. Both hold the same token, which is how they are matched.
  manager->with_lock([&](WatchMap& m) { m.insert_or_assign(id, std::move(rec)); });
  return start_poll_task(*app, id, token, manager, nullptr);
}

PollTask LoopFixture::resume(const std::string& id) {
  auto token = std::make_shared<CancelToken>();
  manager->with_lock([&](WatchMap& m) {
    // The baseline hashes, poll count and consumption stay as they were, so the resumed watch
    // carries on from them. An unknown id throws from `at`.
    WatchState& rec = m.at(id);
    rec.cancel_token = token;
    rec.status = WatchStatus::Active;
    rec.stopped_at.reset();
    rec.consecutive_failures = 0;
  });
  return start_poll_task(*app, id, token, manager, nullptr);
}

void LoopFixture::stop(const std::string& id) {
  manager->with_lock([&](WatchMap& m) {
    WatchState& rec = m.at(id);
    rec.cancel_token->cancel();
    rec.status = WatchStatus::Stopped;
    rec.stopped_at = clock->epoch_ms();
  });
}

void LoopFixture::remove(const std::string& id) {
  manager->with_lock([&](WatchMap& m) {
    // Cancelled before the erase, because afterwards the record's pointer to the token is gone.
    // The task has its own reference to the token and can still see the cancellation.
    m.at(id).cancel_token->cancel();
    m.erase(id);
  });
}

WatchState LoopFixture::record(const std::string& id) {
  // Returns a copy made under the lock, so a test can inspect it while the task goes on changing
  // the original.
  return manager->with_lock([&](WatchMap& m) { return m.at(id); });
}

// ---- WatchCommandsFixture ---------------------------------------------------------------

WatchCommandsFixture::WatchCommandsFixture(bool real_clock) {
  auto deps = std::make_shared<PollDeps>();
  // With a real clock the dependencies keep their default one, and advancing the fixture's `clock`
  // then has no effect on the watches.
  if (!real_clock) deps->clock = clock;
  manager = std::make_shared<WatchManager>(deps);
  services.put(manager);
  fill_command_table();
}

void WatchCommandsFixture::add_local_db(const std::string& id, const std::string& table, int items) {
  auto opened = tessaloy::Database::open((dir.path() / (id + ".sqlite")).string());
  // A failed assertion here leaves this helper but not the calling test, which goes on without the
  // database or its items.
  ASSERT_TRUE(opened) << opened.error().fmt();
  auto db = std::make_shared<tessaloy::Database>(std::move(*opened));
  auto req = tessaloy::CreateTableRequest::deserialize(json{
      {"TableName", table},
      {"BillingMode", "PAY_PER_REQUEST"},
      {"AttributeDefinitions", json::array({{{"AttributeName", "pk"}, {"AttributeType", "S"}},
                                            {{"AttributeName", "sk"}, {"AttributeType", "N"}}})},
      {"KeySchema", json::array({{{"AttributeName", "pk"}, {"KeyType", "HASH"}},
                                 {{"AttributeName", "sk"}, {"KeyType", "RANGE"}}})}});
  ASSERT_TRUE(req) << req.error().to_string();
  auto made = db->create_table(std::move(*req));
  ASSERT_TRUE(made) << made.error().fmt();
  // Must precede the puts below: they go through the command table and find the database by its
  // profile, "localdb:" plus this id.
  db_manager->add(id, db);
  for (int i = 1; i <= items; ++i) {
    auto put = call("put_item", {{"tableName", table}, {"item", {{"pk", "u#1"}, {"sk", i}}}, {"profile", "localdb:" + id}});
    ASSERT_TRUE(put.ok) << put.payload;
  }
}

json WatchCommandsFixture::ok(const std::string& cmd, const json& args) {
  auto r = call(cmd, args);
  // A non-fatal check, since the fatal form cannot be used in a function that returns a value.
  // After a failure without a reply the caller gets a null JSON value.
  EXPECT_TRUE(r.ok && r.replied) << cmd << ": " << r.payload;
  return r.replied ? json::parse(r.payload) : json();
}

std::string WatchCommandsFixture::fails(const std::string& cmd, const json& args) {
  auto r = call(cmd, args);
  EXPECT_FALSE(r.ok) << cmd << ": " << r.payload;
  json text = r.replied ? json::parse(r.payload) : json();
  // An error normally arrives as a JSON string and is returned without its quotes; anything else
  // is returned as the raw payload.
  return text.is_string() ? text.get<std::string>() : r.payload;
}

json WatchCommandsFixture::start_args(const std::string& profile, const std::function<void(json&)>& edit) {
  json config = {{"tableName", "Tab"},
                 {"replayParams", {{"keyConditionExpression", "pk = :p"}, {"expressionAttributeValues", {{":p", "u#1"}}}}},
                 {"intervalSeconds", 10},
                 {"description", "orders of u#1"},
                 {"maxDurationMinutes", 60},
                 {"pkName", "pk"},
                 {"skName", "sk"},
                 {"watchIntent", "both"},
                 {"watchLimit", 10},
                 {"forceStart", false}};
  // Applied after the defaults are in place, so it can replace or erase any of them.
  if (edit) edit(config);
  return {{"config", config}, {"profile", profile}};
}

std::optional<json> WatchCommandsFixture::wait_event(const std::string& name,
                                                     const std::function<bool(const json&)>& pred,
                                                     std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The whole event list is searched again on each round, so an event sent before this call also
    // counts, and `pred` may see the same event many times. The search comes before the time
    // check, so even a zero timeout looks once.
    for (const json& e : testing::events_named(shell, name)) {
      if (pred(e)) return e;
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace quorvane::commands::watch::testing
