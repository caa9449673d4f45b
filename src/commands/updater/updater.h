// Our updater: asks the vendor's feed for a newer release, downloads its package into a
// temporary file beside the installed program, checks the minisign signature and only then
// replaces the program.
//
// The feed is "{base}/update/{{target}}-{{arch}}/{{current_version}}" with target "linux" and
// arch "x86_64". It answers 204 when there is no update, or a release document:
//   {"version", "notes", "pub_date" (RFC 3339), and "url" + "signature" either at the top
//    level or per platform under "platforms"."linux-x86_64"}
// An offered version that is not newer (semver) than the running one is no update.
//
// Thread safety: an `Updater` is a value; `check` and `install` block on the network and
// run on the blocking pool. Nothing touches the install target before the whole package
// has arrived and verified; a failure leaves it unchanged and no temporary file behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "common/time/rfc3339.h"
#include "src/aws/http.h"
#include "src/lib/vendor_config.h"

namespace quorvane::commands::updater {

inline constexpr const char* kFeedTarget = "linux";
inline constexpr const char* kFeedArch = "x86_64";

// Everything needed later to download and install one found update.
struct Update {
  std::string version;          // offered
  std::string current_version;  // running
  std::optional<common::time::OffsetInstant> date;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;  // Base64 of the .minisig file
  aws::http::Headers headers;
  // The settings of the updater that found it.
  std::string pubkey;
  std::filesystem::path target;
  aws::http::StreamLimits limits;
};

class Updater {
 public:
  // Fails when the configuration is unusable (no feed address, no or a broken key).
  static common::Result<Updater> build(const lib::VendorConfig& config,
                                       std::shared_ptr<aws::http::HttpTransport> transport = nullptr);

  // One request to the feed: nothing, the update, or the failure's text.
  common::Result<std::optional<Update>> check() const;

  const std::string& feed_url() const { return feed_url_; }

 private:
  std::string feed_url_;
  lib::VendorConfig config_;
  std::shared_ptr<aws::http::HttpTransport> transport_;
};

// Called for every piece of the body: its length and the reply's Content-Length (none when
// missing or not a decimal number).
using ChunkCallback = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;
using FinishCallback = std::function<void()>;

// Downloads, verifies and installs (chmod 0755, rename over the target). A status outside
// 200..299 fails with "Download request failed with status: {code} {reason}".
common::Status download_and_install(const Update& update, const ChunkCallback& on_chunk,
                                    const FinishCallback& on_finish,
                                    std::shared_ptr<aws::http::HttpTransport> transport = nullptr);

// The canonical reason phrase of an HTTP status ("Not Found"), empty for unknown codes.
std::string reason_phrase(long status);

}  // namespace quorvane::commands::updater
