// Update checks and installation as the program drives them: the shared services
// `PendingUpdate` (the update found last) and `UpdateChecker` (the handle that stops the
// poll loop), the poll loop started once at start-up, and the commands fetch_update,
// get_pending_update_metadata, install_update and dismiss_update_check.
//
//   checker->start(app, vendor, pending);  // start-up step 7; the loop checks at once, then every
//                                 // `update_interval` until it finds an update or is stopped
//   fetch_update {}               -> UpdateMetadata | null
//   install_update {onEvent}      -> null; "Started", "Progress"..., "Finished" on the channel
//
// Diagnostics are single "[update-check] ..." lines on standard error.
//
// Thread safety: each service has one mutex, held only to copy, replace or take its
// content, never across the network or a wait. Commands and the loop run on the runtime;
// the network work hops to the blocking pool.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "common/json/value.h"
#include "common/result.h"
#include "src/commands/updater/updater.h"
#include "src/lib/app_handle.h"
#include "src/lib/dispatcher.h"

namespace quorvane::commands::updater {

inline constexpr const char* kUpdateAvailableEvent = "update-available";

struct UpdateMetadata {
  std::string version;
  std::string current_version;
  std::optional<std::string> date;
  std::optional<std::string> body;

  // {"version","currentVersion","date","body"}, absent values as null.
  common::json::OrderedValue to_json() const;
};

using FoundUpdate = std::pair<UpdateMetadata, Update>;

class PendingUpdate {
 public:
  void replace(std::optional<FoundUpdate> content);
  std::optional<UpdateMetadata> metadata() const;
  std::optional<FoundUpdate> take();

 private:
  mutable std::mutex mu_;
  std::optional<FoundUpdate> content_;
};

// The sending and receiving ends of one loop's stop flag (a single-value broadcast of a
// boolean, initially false). Dropping the sender without setting the flag closes the
// channel; the loop then ends too.
struct StopState;
class StopReceiver {
 public:
  explicit StopReceiver(std::shared_ptr<StopState> s) : state_(std::move(s)) {}
  StopReceiver(StopReceiver&&) = default;
  ~StopReceiver();
  const std::shared_ptr<StopState>& state() const { return state_; }

 private:
  std::shared_ptr<StopState> state_;
};

class UpdateChecker {
 public:
  ~UpdateChecker();
  // Stops any loop this checker started before, then starts a new one on the runtime that
  // checks with `config` (as it is now) and keeps what it finds in `pending`.
  void start(lib::AppHandle& app, const lib::VendorConfig& config, std::shared_ptr<PendingUpdate> pending);
  // Sets the running loop's flag (when it still listens) and forgets it; idempotent.
  void stop();

 private:
  std::mutex mu_;
  std::shared_ptr<StopState> sender_;
};

// One check against the feed: nothing, the found update, or the updater's message.
common::Result<std::optional<FoundUpdate>> check_for_update(const lib::VendorConfig& config);

// The poll loop. It takes what it needs from `app` and a copy of `config` when called, so
// it may outlive the application's services (it ends once the checker is gone).
boost::asio::awaitable<void> run_update_check_loop(lib::AppHandle& app, const lib::VendorConfig& config,
                                                   std::shared_ptr<PendingUpdate> pending, StopReceiver stop);

boost::asio::awaitable<lib::CommandResult> fetch_update(const lib::VendorConfig& vendor, PendingUpdate& pending,
                                                        lib::Invocation inv);
boost::asio::awaitable<lib::CommandResult> get_pending_update_metadata(const PendingUpdate& pending,
                                                                       lib::Invocation inv);
boost::asio::awaitable<lib::CommandResult> install_update(PendingUpdate& pending, lib::Invocation inv);
boost::asio::awaitable<lib::CommandResult> dismiss_update_check(UpdateChecker& checker, lib::Invocation inv);

void register_commands(lib::CommandTable& table, const lib::VendorConfig& vendor, PendingUpdate& pending,
                       UpdateChecker& checker);

}  // namespace quorvane::commands::updater
