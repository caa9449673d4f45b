/*
 * Finds a newer release, downloads its package and puts it in place of the installed program.
 * `build` checks the settings and fixes the feed address, and `check` turns one feed reply into an
 * `Update`. That value carries the key, target and limits, so `download_and_install` works without
 * the `Updater` that found it. The package is streamed to a temporary file, closed, verified by
 * path and then renamed over the target. Errors travel back as text, mostly one of the prefixes
 * below with the cause appended.
 */
#include "src/commands/updater/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/beast/http/status.hpp>
#include <cerrno>
#include <cstring>

#include "common/json/record.h"
#include "src/commands/updater/minisign.h"
#include "src/commands/updater/semver.h"

namespace quorvane::commands::updater {

namespace {

constexpr const char* kFeedPath = "/update/{{target}}-{{arch}}/{{current_version}}";
constexpr const char* kNoFeed = "the update feed address is not configured";
constexpr const char* kNoKey = "the update public key is not configured";
constexpr const char* kUnreachable = "could not reach the update feed: ";
constexpr const char* kFeedStatus = "the update feed answered with status ";
constexpr const char* kBadRelease = "the update feed's release document is unreadable: ";
constexpr const char* kNoPackage = "the release offers no package for ";
constexpr const char* kDownloadStatus = "Download request failed with status: ";
constexpr const char* kDownloadFailed = "the update download failed: ";
constexpr const char* kTempFailed = "cannot create the update's temporary file: ";
constexpr const char* kWriteFailed = "cannot write the update's temporary file: ";
constexpr const char* kInstallFailed = "cannot install the update: ";
constexpr const char* kNoTarget = "cannot find the installed program: ";

// The search resumes behind the inserted text, so a replacement that itself contains `from` is not
// expanded again. `from` must not be empty, because an empty match would keep the loop running
// forever.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) {
    s.replace(p, from.size(), to);
  }
  return s;
}

std::string platform_key() { return std::string(kFeedTarget) + "-" + kFeedArch; }

// An absent member and one that is not a string give the same error; an empty string is accepted.
common::Result<std::string> member_text(const common::json::Value& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end() || !it->is_string()) {
    return common::Err{std::string("missing text member `") + name + "`"};
  }
  return it->get<std::string>();
}

// The release document to an update, or nothing when it is not newer.
common::Result<std::optional<Update>> read_release(const std::string& body,
                                                   const std::string& current) {
  auto doc = common::json::parse(body);
  if (!doc) return common::Err{doc.error().to_string()};
  if (!doc->is_object()) return common::Err{std::string("not a JSON object")};
  Update u;
  u.current_version = current;
  u.version = QV_TRY(member_text(*doc, "version"));
  std::string offered = u.version;
  // Release tools often write the tag ("v1.4.0"); the version is what follows.
  if (!offered.empty() && offered[0] == 'v') offered.erase(0, 1);
  Version have = QV_TRY(parse_version(current));
  Version want = QV_TRY(parse_version(offered));
  // The comparison comes before notes, date and package are read, so a release that is equal or
  // older counts as no update even when those members are missing or malformed.
  if (!(want > have)) return std::optional<Update>{};
  // The form without the tag letter is kept: "v1.4.0" is stored as "1.4.0".
  u.version = offered;

  if (auto n = doc->find("notes"); n != doc->end() && n->is_string()) u.notes = n->get<std::string>();
  // Notes of another type are ignored, and so is a date that is not text, but date text that does
  // not parse rejects the whole release.
  if (auto d = doc->find("pub_date"); d != doc->end() && d->is_string()) {
    auto t = common::time::parse_rfc3339_keep_offset(d->get<std::string>());
    if (!t) return common::Err{"pub_date: " + t.error()};
    u.date = *t;
  }
  const common::json::Value* package = nullptr;
  if (auto p = doc->find("platforms"); p != doc->end() && p->is_object()) {
    if (auto mine = p->find(platform_key()); mine != p->end() && mine->is_object()) package = &*mine;
  }
  // The entry for this platform wins; the top level is considered when there is no such entry.
  if (package == nullptr && doc->contains("url")) package = &*doc;
  if (package == nullptr) return common::Err{kNoPackage + platform_key()};
  u.url = QV_TRY(member_text(*package, "url"));
  // Address and signature come from the same object, so a platform entry must bring its own
  // signature and cannot borrow the top-level one.
  u.signature = QV_TRY(member_text(*package, "signature"));
  return std::optional<Update>(std::move(u));
}

// Nineteen digits are at most 9999999999999999999, which still fits in 64 bits, so the loop cannot
// overflow. A sign, a space or a longer number gives none.
std::optional<std::uint64_t> decimal(const std::optional<std::string>& text) {
  if (!text || text->empty() || text->size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

std::string errno_text(int e) { return std::strerror(e); }

// A temporary file in the target's folder, removed again unless `keep` is called.
class TempFile {
 public:
  static common::Result<std::unique_ptr<TempFile>> create(const std::filesystem::path& target) {
    // The file sits beside the target because rename cannot cross file systems. For a target named
    // "tool" the template is ".tool.update-XXXXXX"; mkstemp overwrites the six X in place, so
    // `tmpl` holds the real name afterwards.
    std::string tmpl = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
    int fd = mkstemp(tmpl.data());
    if (fd < 0) return common::Err{kTempFailed + errno_text(errno)};
    return std::unique_ptr<TempFile>(new TempFile(fd, tmpl));
  }
  // Covers the early returns during an install: whatever step fails, the partial file goes away
  // with the object.
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  // Flushes the data to disk before the caller renames the file. `fd_` is cleared first so that
  // the destructor does not close the same number again. Call it once, after the last use of
  // `fd()`.
  common::Status close() {
    int fd = fd_;
    fd_ = -1;
    if (::fsync(fd) != 0 || ::close(fd) != 0) return common::Err{kWriteFailed + errno_text(errno)};
    return {};
  }
  // To be called once the rename has succeeded; earlier, a failure would leave the file behind.
  void keep() { kept_ = true; }

 private:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::filesystem::path path_;
  bool kept_ = false;
};

}  // namespace

std::string reason_phrase(long status) {
  auto text = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  // Beast answers with this placeholder for codes it does not list. Callers test for the empty
  // result and then print the number alone.
  if (text == "<unknown-status>") return {};
  return std::string(text);
}

common::Result<Updater> Updater::build(const lib::VendorConfig& config,
                                       std::shared_ptr<aws::http::HttpTransport> transport) {
  std::string base = config.base_address;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Trailing slashes are gone by now since the path brings its own, so an address made up of
  // slashes alone also counts as not configured.
  if (base.empty()) return common::Err{std::string(kNoFeed)};
  if (config.update_pubkey.empty()) return common::Err{std::string(kNoKey)};
  // The parsed key is dropped; this call just makes a broken key fail here instead of after a
  // release was found. The text is parsed again at install time.
  QV_TRY(minisign::parse_public_key(config.update_pubkey));
  Updater u;
  std::string feed = base + kFeedPath;
  feed = replace_all(feed, "{{target}}", kFeedTarget);
  feed = replace_all(feed, "{{arch}}", kFeedArch);
  // The version may hold characters with a meaning in addresses, such as the "+" of a semver build
  // tag. It is filled in last, so its text is not searched for the other placeholders.
  feed = replace_all(feed, "{{current_version}}", aws::http::url_encode(config.version));
  u.feed_url_ = feed;
  u.config_ = config;
  u.transport_ = transport ? std::move(transport) : aws::http::curl_transport();
  return u;
}

common::Result<std::optional<Update>> Updater::check() const {
  aws::http::Request req{"GET", feed_url_, {{"Accept", "application/json"}}, ""};
  aws::http::Timeouts t;
  t.connect = config_.feed_connect_timeout;
  t.total = config_.feed_total_timeout;
  auto reply = transport_->send(req, t);
  if (!reply) return common::Err{kUnreachable + reply.error().display()};
  // Must precede the range test: 204 lies within 200..299 but has no body, and parsing that would
  // report an unreadable release.
  if (reply->status == 204) return std::optional<Update>{};
  if (reply->status < 200 || reply->status > 299) {
    std::string reason = reason_phrase(reply->status);
    return common::Err{kFeedStatus + std::to_string(reply->status) + (reason.empty() ? "" : " " + reason)};
  }
  auto found = read_release(reply->body, config_.version);
  if (!found) return common::Err{kBadRelease + found.error()};
  if (*found) {
    Update& u = **found;
    u.pubkey = config_.update_pubkey;
    if (!config_.install_target.empty()) {
      u.target = config_.install_target;
    } else {
      std::error_code ec;
      // Resolves the link to the real path of the running program, so the later rename replaces
      // the program file itself and not a symbolic link to it.
      u.target = std::filesystem::canonical("/proc/self/exe", ec);
      if (ec) return common::Err{kNoTarget + ec.message()};
    }
    u.limits.connect = config_.download_connect_timeout;
    u.limits.total = std::chrono::milliseconds(0);
    u.limits.low_speed_bytes = config_.download_low_speed_bytes;
    u.limits.low_speed_time = config_.download_low_speed_time;
  }
  return std::move(found).value();
}

common::Status download_and_install(const Update& update, const ChunkCallback& on_chunk,
                                    const FinishCallback& on_finish,
                                    std::shared_ptr<aws::http::HttpTransport> transport) {
  if (!transport) transport = aws::http::curl_transport();
  // Key and signature are parsed before the temporary file is created and the request is sent, so
  // malformed text fails without touching disk or network.
  auto key = QV_TRY(minisign::parse_public_key(update.pubkey));
  auto sig = QV_TRY(minisign::parse_signature(update.signature));
  auto temp = QV_TRY(TempFile::create(update.target));

  aws::http::Request req{"GET", update.url, update.headers, ""};
  bool has_accept = false;
  for (const auto& [k, v] : req.headers) {
    std::string lower = k;
    // Header names are case-insensitive, so a caller's "ACCEPT" must also suppress the default.
    // The cast to unsigned char is needed because tolower is undefined for negative values.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    has_accept = has_accept || lower == "accept";
  }
  if (!has_accept) req.headers.emplace_back("Accept", "application/octet-stream");

  std::optional<std::uint64_t> total;
  int write_errno = 0;
  aws::http::StreamCallbacks cb;
  cb.on_head = [&](long status, const aws::http::Headers& headers) {
    if (status < 200 || status > 299) return false;
    for (const auto& [k, v] : headers) {
      // `total` is shared with the chunk callback below, which passes it on as progress
      // information; it does not limit how much is written.
      if (k == "content-length") total = decimal(v);
    }
    return true;
  };
  cb.on_chunk = [&](std::string_view chunk) {
    std::size_t done = 0;
    while (done < chunk.size()) {
      // A write may take fewer bytes than asked. With a chunk of 8192 and a result of 5000, the
      // next round writes the remaining 3192 from offset 5000. An interrupted call is repeated.
      ssize_t n = ::write(temp->fd(), chunk.data() + done, chunk.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        // Saved at once, since later calls may overwrite errno before the error text is built.
        write_errno = errno;
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    if (on_chunk) on_chunk(chunk.size(), total);
    return true;
  };
  auto reply = transport->get_streamed(req, update.limits, cb);
  // Checked before the reply, because stopping the transfer from the callback may also show up as
  // a download error, and the disk error is the real cause.
  if (write_errno != 0) return common::Err{kWriteFailed + errno_text(write_errno)};
  if (!reply) return common::Err{kDownloadFailed + reply.error().display()};
  if (reply->status < 200 || reply->status > 299) {
    std::string reason = reason_phrase(reply->status);
    return common::Err{kDownloadStatus + std::to_string(reply->status) + (reason.empty() ? "" : " " + reason)};
  }
  // Signals the end of the download, not of the installation: verification and rename can still
  // fail after it.
  if (on_finish) on_finish();

  // mkstemp creates the file readable and writable by its owner alone, so the mode has to be set.
  // This needs the open descriptor and therefore comes before the close.
  if (::fchmod(temp->fd(), 0755) != 0) return common::Err{kInstallFailed + errno_text(errno)};
  QV_TRY(temp->close());
  // Has to stay between the close and the rename: it reads the finished file, and a mismatch
  // returns while the target is still the old program.
  QV_TRY(minisign::verify_file(key, sig, temp->path()));
  // Within one file system rename swaps the name atomically, so the target path refers to either
  // the old or the new program. A running process keeps its old file.
  if (::rename(temp->path().c_str(), update.target.c_str()) != 0) {
    return common::Err{kInstallFailed + errno_text(errno)};
  }
  temp->keep();
  return {};
}

}  // namespace quorvane::commands::updater
