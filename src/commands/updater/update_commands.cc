/*
 * Finds, announces and installs updates of the running program. Both the fetch command and the
 * background loop run check_for_update on the blocking pool and put what it finds in
 * PendingUpdate, from which an install takes it once. UpdateChecker starts the loop and keeps the
 * sending side of a StopState; the loop holds the receiving side and looks at it after a check
 * that found nothing. The checker's mutex and the channel's mutex are never held together.
 */
#include "src/commands/updater/update_commands.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cstdio>

#include "common/json/writer.h"
#include "common/text/ascii.h"
#include "src/lib/runtime.h"

namespace quorvane::commands::updater {

namespace asio = boost::asio;

namespace {

constexpr const char* kNothingPending = "there is no pending update";
constexpr const char* kCurrentVersionLine = "[update-check] current_version: ";
constexpr const char* kUpdaterErrorLine = "[update-check] updater error: ";
constexpr const char* kNoneLine =
    "[update-check] plugin returned None (server 204 or semver says up-to-date)";
constexpr std::string_view kAvailableLine = "[update-check] update available: {} -> {} (body: {} chars)";
constexpr const char* kEmittedLine = "[update-check] emitted update-available event, stopping poll loop";
constexpr const char* kPollErrorLine = "[update-check] poll error (will retry): ";
constexpr const char* kDismissedLine = "[update-check] poll loop dismissed";

void diagnostic(const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

// --- stop channel ------------------------------------------------------------------------

struct StopState {
  using Strand = asio::strand<lib::Runtime::Executor>;
  explicit StopState(Strand s) : strand(std::move(s)) {}

  std::mutex mu;
  bool flag = false;
  bool changed = false;          // a change the receiver has not seen yet
  bool closed = false;           // the sender is gone
  bool receiver_alive = true;
  // Points at a timer in the loop's coroutine frame, so the loop clears it under `mu` before that
  // timer goes out of scope.
  asio::steady_timer* waiting = nullptr;  // the receiver's wait, while it waits
  Strand strand;                 // where the receiver runs; wake-ups are posted there
};

namespace {

// Wakes a waiting receiver. Posted to the receiver's strand, so the wake-up cannot fall
// between its look at the flag and the start of its wait.
void wake(const std::shared_ptr<StopState>& s) {
  // The lambda shares ownership of the state, so it may run after the loop has ended; `waiting` is
  // then null and nothing happens. Posting also keeps cancel() on the strand that uses the timer,
  // which two threads must not touch at once.
  asio::post(s->strand, [s] {
    std::lock_guard lock(s->mu);
    if (s->waiting != nullptr) s->waiting->cancel();
  });
}

// Sets the flag to true when the receiver still listens; then closes the sending side.
void stop_and_drop(const std::shared_ptr<StopState>& s) {
  {
    std::lock_guard lock(s->mu);
    // A second stop or a receiver that is gone leaves `flag` and `changed` alone; `closed` is set
    // either way.
    if (s->receiver_alive && !s->flag) {
      s->flag = true;
      s->changed = true;
    }
    s->closed = true;
  }
  wake(s);
}

}  // namespace

StopReceiver::~StopReceiver() {
  // A moved-from receiver has no state, so only the last holder, the one in the loop's frame,
  // marks the channel as unheard.
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  state_->receiver_alive = false;
}

// --- metadata and pending update -----------------------------------------------------------

common::json::OrderedValue UpdateMetadata::to_json() const {
  common::json::OrderedValue v = common::json::OrderedValue::object();
  v["version"] = version;
  v["currentVersion"] = current_version;
  v["date"] = date ? common::json::OrderedValue(*date) : common::json::OrderedValue(nullptr);
  v["body"] = body ? common::json::OrderedValue(*body) : common::json::OrderedValue(nullptr);
  return v;
}

void PendingUpdate::replace(std::optional<FoundUpdate> content) {
  std::lock_guard lock(mu_);
  content_ = std::move(content);
}

std::optional<UpdateMetadata> PendingUpdate::metadata() const {
  std::lock_guard lock(mu_);
  if (!content_) return std::nullopt;
  return content_->first;
}

std::optional<FoundUpdate> PendingUpdate::take() {
  std::lock_guard lock(mu_);
  std::optional<FoundUpdate> out = std::move(content_);
  // Moving from an optional leaves it engaged with an emptied value, so without the reset a second
  // take() would hand out a hollow update.
  content_.reset();
  return out;
}

// --- checker -------------------------------------------------------------------------------

UpdateChecker::~UpdateChecker() {
  std::shared_ptr<StopState> s;
  {
    std::lock_guard lock(mu_);
    s = std::move(sender_);
  }
  // Dropped without a stop: the loop sees a closed channel and ends.
  if (s) {
    {
      std::lock_guard lock(s->mu);
      // `flag` stays false, so the loop ends without writing the dismissed line.
      s->closed = true;
    }
    wake(s);
  }
}

void UpdateChecker::start(lib::AppHandle& app, const lib::VendorConfig& config,
                          std::shared_ptr<PendingUpdate> pending) {
  auto fresh = std::make_shared<StopState>(asio::make_strand(app.runtime().executor()));
  std::shared_ptr<StopState> previous;
  {
    std::lock_guard lock(mu_);
    // The exchange is one locked step: with two starts at once, the later one gets the earlier
    // one's sender and stops it, so no loop is left without a way to end it.
    previous = std::move(sender_);
    sender_ = fresh;
  }
  if (previous) stop_and_drop(previous);
  asio::co_spawn(fresh->strand, run_update_check_loop(app, config, std::move(pending), StopReceiver(fresh)), asio::detached);
}

void UpdateChecker::stop() {
  std::shared_ptr<StopState> s;
  {
    std::lock_guard lock(mu_);
    s = std::move(sender_);
  }
  if (s) stop_and_drop(s);
}

// --- checks --------------------------------------------------------------------------------

common::Result<std::optional<FoundUpdate>> check_for_update(const lib::VendorConfig& config) {
  diagnostic(kCurrentVersionLine + config.version);
  auto updater = Updater::build(config);
  // A build error is returned but not logged here, while a failed check below is both. In the loop
  // such a failed check thus gives two lines, the updater's and the poll error.
  if (!updater) return common::Err{updater.error()};
  auto found = updater->check();
  if (!found) {
    diagnostic(kUpdaterErrorLine + found.error());
    return common::Err{found.error()};
  }
  if (!*found) {
    diagnostic(kNoneLine);
    return std::optional<FoundUpdate>{};
  }
  Update& u = **found;
  UpdateMetadata m;
  m.version = u.version;
  m.current_version = u.current_version;
  if (u.date) m.date = common::time::format_offset_date_time(*u.date);
  m.body = u.notes;
  // Must come before the move below, which empties `u`. The body count is 12 for the notes `Faster
  // scans` and 0 without notes.
  diagnostic(common::text::fill(kAvailableLine, {u.current_version, u.version,
                                                 std::to_string(u.notes ? u.notes->size() : 0)}));
  return std::optional<FoundUpdate>(FoundUpdate{std::move(m), std::move(u)});
}

namespace {

// What the loop needs, taken when it is started: it then touches no part of the application
// that may go away before it ends.
struct LoopContext {
  lib::VendorConfig config;
  std::shared_ptr<PendingUpdate> pending;
  // Borrowed, like the runtime: both must exist as long as the loop runs.
  lib::ShellHost* shell;
  lib::Runtime* runtime;
};

// Each round runs one check. A find is stored, announced and ends the loop, even if a stop came in
// meanwhile; an error or an empty answer leads to the wait. A stop that arrived during such a
// check is seen as `changed` before the wait begins, so the interval is skipped.
asio::awaitable<void> poll_loop(LoopContext ctx, StopReceiver stop) {
  const std::shared_ptr<StopState> s = stop.state();
  auto ex = co_await asio::this_coro::executor;
  const lib::VendorConfig& config = ctx.config;
  for (;;) {
    // The task is named before it is awaited: GCC 12 destroys a temporary awaited in place
    // twice.
    auto job = ctx.runtime->run_blocking([&config] { return check_for_update(config); });
    auto result = co_await std::move(job);
    if (result && *result) {
      FoundUpdate found = std::move(**result);
      // Serialised before the move, and stored before the event goes out, so a listener that
      // reacts at once with install_update finds the update.
      std::string payload = common::json::to_string(found.first.to_json());
      if (ctx.pending) ctx.pending->replace(std::move(found));
      ctx.shell->emit(kUpdateAvailableEvent, payload);  // a failure to emit is ignored
      diagnostic(kEmittedLine);
      co_return;
    }
    if (!result) diagnostic(kPollErrorLine + result.error());

    // The interval counts from here, after the check: with 60 seconds and a check that takes 5,
    // requests start about 65 seconds apart.
    asio::steady_timer timer(ex, config.update_interval);
    bool wait = false;
    {
      std::lock_guard lock(s->mu);
      if (!s->changed && !s->closed) {
        s->waiting = &timer;
        wait = true;
      }
    }
    if (wait) {
      boost::system::error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    std::lock_guard lock(s->mu);
    s->waiting = nullptr;
    if (s->changed) {
      s->changed = false;
      if (s->flag) {
        diagnostic(kDismissedLine);
        co_return;
      }
      continue;
    }
    // A closed channel without a stop: the checker is gone, and so is the loop.
    if (s->closed) co_return;
  }
}

}  // namespace

asio::awaitable<void> run_update_check_loop(lib::AppHandle& app, const lib::VendorConfig& config,
                                            std::shared_ptr<PendingUpdate> pending, StopReceiver stop) {
  LoopContext ctx{config, std::move(pending), &app.shell(), &app.runtime()};
  return poll_loop(std::move(ctx), std::move(stop));
}

// --- commands ------------------------------------------------------------------------------

asio::awaitable<lib::CommandResult> fetch_update(const lib::VendorConfig& vendor, PendingUpdate& pending,
                                                 lib::Invocation inv) {
  // Copied before the first suspension, so the check on the blocking pool works on settings that
  // nothing else changes.
  lib::VendorConfig config = vendor;
  auto job = inv.runtime().run_blocking([config] { return check_for_update(config); });
  auto result = co_await std::move(job);
  // An error returns before replace(), so an update found earlier stays pending; an answer with
  // nothing new gets there and clears the store.
  if (!result) co_return common::Err{result.error()};
  lib::ReplyJson reply = nullptr;
  if (*result) reply = (*result)->first.to_json();
  pending.replace(std::move(*result));
  co_return reply;
}

asio::awaitable<lib::CommandResult> get_pending_update_metadata(const PendingUpdate& pending, lib::Invocation inv) {
  auto m = pending.metadata();
  co_return m ? lib::ReplyJson(m->to_json()) : lib::ReplyJson(nullptr);
}

asio::awaitable<lib::CommandResult> install_update(PendingUpdate& pending, lib::Invocation inv) {
  // The channel is resolved before take(), so a bad `onEvent` leaves the update pending.
  auto channel = inv.channel("onEvent");
  if (!channel) co_return common::Err{channel.error()};
  // From here the update is used up: a second install at the same time gets kNothingPending, and
  // after a failed download the store must be filled again.
  auto taken = pending.take();
  if (!taken) co_return common::Err{std::string(kNothingPending)};

  std::shared_ptr<lib::Channel> events = *channel;
  Update update = std::move(taken->second);
  auto job = inv.runtime().run_blocking([events, update] {
    bool started = false;
    auto on_chunk = [&](std::size_t length, std::optional<std::uint64_t> total) {
      // The start message rides on the first chunk, so a package of no bytes sends only
      // `Finished`. For `abc` without a known length the channel gets Started with null, then
      // Progress messages whose lengths add up to 3, then Finished.
      if (!started) {
        started = true;
        common::json::OrderedValue e = {{"event", "Started"}, {"data", {{"contentLength", nullptr}}}};
        if (total) e["data"]["contentLength"] = *total;
        events->send(common::json::to_string(e));  // an undelivered message is ignored
      }
      common::json::OrderedValue p = {{"event", "Progress"}, {"data", {{"chunkLength", length}}}};
      events->send(common::json::to_string(p));
    };
    auto on_finish = [&] {
      common::json::OrderedValue f = {{"event", "Finished"}};
      events->send(common::json::to_string(f));
    };
    return download_and_install(update, on_chunk, on_finish);
  });
  auto status = co_await std::move(job);
  if (!status) co_return common::Err{status.error()};
  co_return lib::ReplyJson(nullptr);
}

asio::awaitable<lib::CommandResult> dismiss_update_check(UpdateChecker& checker, lib::Invocation inv) {
  checker.stop();
  co_return lib::ReplyJson(nullptr);
}

// The handlers keep references to the configuration and the services, so these must outlive the
// table; a change to `vendor` takes effect with the next fetch_update.
void register_commands(lib::CommandTable& table, const lib::VendorConfig& vendor, PendingUpdate& pending,
                       UpdateChecker& checker) {
  table.add_async("fetch_update", std::bind_front(&fetch_update, std::cref(vendor), std::ref(pending)));
  table.add_async("get_pending_update_metadata", std::bind_front(&get_pending_update_metadata, std::cref(pending)));
  table.add_async("install_update", std::bind_front(&install_update, std::ref(pending)));
  table.add_async("dismiss_update_check", std::bind_front(&dismiss_update_check, std::ref(checker)));
}

}  // namespace quorvane::commands::updater
