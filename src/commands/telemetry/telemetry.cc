/*
 * Checks events against the user's consent, turns them into log records and feeds them to the OTLP
 * pipeline. with_policy builds the chain from provider through policy check and batch queue to the
 * HTTP exporter, or returns a manager without a provider, on which track does nothing. track tests
 * consent before building a record, and ExportPolicyProcessor tests the finished record against
 * the same shared policy. Stored crash files go through track as well, so flush_pending_crashes
 * has to run before shutdown for its events to be queued.
 */
#include "src/commands/telemetry/telemetry.h"

#include "src/lib/file_io.h"

#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <unordered_set>
#include <vector>

#include "common/ids/uuid.h"
#include "common/json/record.h"
#include "common/text/ascii.h"

namespace quorvane::commands::telemetry {

namespace {

constexpr std::size_t kMaxTextChars = 200;
constexpr const char* kServiceName = "quorvane";
constexpr const char* kSchemaVersion = "3";
constexpr const char* kCategory = "category";
constexpr const char* kAction = "action";
constexpr const char* kConsentAttribute = "telemetry_consent";
constexpr const char* kCrashCategory = "crash";
constexpr const char* kHealthCategory = "health";
constexpr const char* kLaunchAction = "launch";
constexpr const char* kExportPath = "/v1/logs";
constexpr const char* kKeyHeader = "x-telemetry-key";

// The first `max_chars` Unicode scalar values of UTF-8 text.
std::string cut_chars(const std::string& s, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, so counting and cutting happen only at a
    // first byte. "aéb" cut to 2 is four bytes long; the loop stops at index 3 and returns "aé".
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == max_chars) return s.substr(0, i);
      ++chars;
    }
  }
  return s;
}

std::string install_id_of(const std::filesystem::path& data_dir) {
  const auto path = data_dir / kInstallIdFile;
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::stringstream buf;
    buf << in.rdbuf();
    // Trimmed so that a trailing newline does not end up in the id; text that does not parse is
    // replaced by a new id.
    std::string text = std::string(common::text::trim_ascii_space(buf.str()));
    if (common::ids::parse_any(text)) return text;
  }
  std::string id = common::ids::new_v4_text();
  // Owner-only like every file the program keeps; a failed write is ignored: the next
  // start makes another id.
  (void)lib::write_private_file(path.native(), path.native() + ".tmp", id);
  return id;
}

// One metadata value as an attribute, or nothing for null, arrays and objects.
std::optional<otlp::AttributeValue> attribute_of(const common::json::Value& v) {
  if (v.is_string()) return otlp::AttributeValue(cut_chars(v.get<std::string>(), kMaxTextChars));
  if (v.is_boolean()) return otlp::AttributeValue(v.get<bool>());
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // Beyond int64 the value goes out as a double: 9223372036854775808 would turn negative in the
    // cast below.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return otlp::AttributeValue(static_cast<double>(u));
    }
    return otlp::AttributeValue(static_cast<std::int64_t>(u));
  }
  if (v.is_number_integer()) return otlp::AttributeValue(v.get<std::int64_t>());
  if (v.is_number_float()) return otlp::AttributeValue(v.get<double>());
  return std::nullopt;
}

}  // namespace

bool passes(std::uint8_t consent, std::string_view category, std::string_view action) {
  if (consent == kConsentGranted || consent == kConsentUndecided) return true;
  // A byte outside the three known values passes nothing. Under denied consent the empty-action
  // test also refuses records without a clear identity, for which record_event_identity gives two
  // empty texts.
  if (consent != kConsentDenied || action.empty()) return false;
  return category == kCrashCategory || (category == kHealthCategory && action == kLaunchAction);
}

const char* consent_word(std::uint8_t consent) {
  switch (consent) {
    case kConsentGranted: return "granted";
    case kConsentDenied: return "denied";
    default: return "undecided";
  }
}

// Used at both checks: track leaves out a metadata key not listed here, while
// ExportPolicyProcessor drops the whole record. telemetry_consent is listed so that the attribute
// track adds to the launch event gets through.
bool is_allowed_metadata_key(std::string_view key) {
  static const std::unordered_set<std::string_view> allowed = {
      "feature", "count", "error_category", "location", "telemetry_consent"};
  return allowed.count(key) != 0;
}

std::pair<std::string, std::string> record_event_identity(const otlp::LogRecord& record) {
  int categories = 0, actions = 0;
  std::string category, action;
  for (const auto& [k, v] : record.attributes) {
    const auto* s = std::get_if<std::string>(&v);
    if (k == kCategory) {
      ++categories;
      category = s ? *s : std::string();
    } else if (k == kAction) {
      ++actions;
      action = s ? *s : std::string();
    }
  }
  // With two category attributes the last one alone would decide the consent check while both went
  // out, so a repeat counts as no identity.
  if (categories != 1 || actions != 1) return {};
  return {category, action};
}

void ExportPolicyProcessor::emit(otlp::LogRecord record) {
  auto [category, action] = record_event_identity(record);
  if (!passes(policy_->consent.load(), category, action)) return;
  int consent_attrs = 0;
  for (const auto& [k, v] : record.attributes) {
    if (k == kConsentAttribute) ++consent_attrs;
    if (k != kCategory && k != kAction && !is_allowed_metadata_key(k)) return;
  }
  if (consent_attrs > 1) return;
  delegate_->emit(std::move(record));
}

std::shared_ptr<TelemetryManager> TelemetryManager::with_policy(
    const std::filesystem::path& data_dir, std::uint8_t consent, const std::string& version,
    const std::string& os_type, const lib::VendorConfig& config,
    std::shared_ptr<aws::http::HttpTransport> transport) {
  auto m = std::make_shared<TelemetryManager>();
  m->install_id_ = install_id_of(data_dir);
  m->session_id_ = common::ids::new_v4_text();
  m->policy_ = std::make_shared<ExportPolicy>(consent);

  std::string base = config.base_address;
  // A variable that is set wins even when empty, which leaves base empty and telemetry off.
  // Trailing slashes are then stripped because kExportPath starts with one.
  if (const char* env = std::getenv(kEndpointVariable)) base = env;
  while (!base.empty() && base.back() == '/') base.pop_back();

  otlp::Resource resource = otlp::Resource::default_resource();
  resource.set("service.name", std::string(kServiceName));
  resource.set("install_id", m->install_id_);
  resource.set("session_id", m->session_id_);
  resource.set("app.version", version);
  resource.set("os.type", os_type);
  resource.set("schema.version", std::string(kSchemaVersion));

  // Without an ingestion key the collector would refuse every export; telemetry stays off.
  if (base.empty() || config.telemetry_key.empty()) return m;
  auto exporter = otlp::OtlpHttpLogExporter::build(base + kExportPath,
                                                   {{kKeyHeader, config.telemetry_key}},
                                                   config.export_timeout, std::move(transport));
  if (!exporter) return m;
  otlp::BatchOptions batch;
  batch.scheduled_delay = config.export_delay;
  // The policy check wraps the batch queue, so refused records take no room in it. Sharing policy_
  // lets set_consent act on this check and on the one in track from the next event.
  auto processor = std::make_unique<ExportPolicyProcessor>(
      std::make_unique<otlp::BatchLogProcessor>(std::move(exporter).value(), batch), m->policy_);
  m->provider_ = std::make_unique<otlp::LoggerProvider>(std::move(processor), std::move(resource));
  return m;
}

bool TelemetryManager::active() const {
  std::lock_guard lock(mu_);
  return provider_ != nullptr;
}

void TelemetryManager::track(const std::string& category, const std::string& action,
                             const std::optional<common::json::Value>& metadata) {
  if (!passes(policy_->consent.load(), category, action)) return;
  // Held until the record is queued: LoggerProvider has no lock of its own, and shutdown must not
  // destroy it in between.
  std::lock_guard lock(mu_);
  if (!provider_) return;
  otlp::LogRecord r;
  r.scope = kScopeName;
  r.timestamp = std::chrono::system_clock::now();
  r.observed = r.timestamp;
  r.severity_number = otlp::kSeverityInfo;
  r.body = action;
  r.attributes.emplace_back(kCategory, category);
  r.attributes.emplace_back(kAction, action);
  if (category == kHealthCategory && action == kLaunchAction) {
    r.attributes.emplace_back(kConsentAttribute, std::string(consent_word(policy_->consent.load())));
  }
  if (metadata && metadata->is_object()) {
    for (const auto& [key, value] : metadata->items()) {
      // The consent word is put on the launch event above; a second copy from the caller would
      // make ExportPolicyProcessor drop that record.
      if (key == kConsentAttribute || !is_allowed_metadata_key(key)) continue;
      if (auto a = attribute_of(value)) r.attributes.emplace_back(key, std::move(*a));
    }
  }
  provider_->emit(std::move(r));
}

void TelemetryManager::shutdown() {
  std::lock_guard lock(mu_);
  if (!provider_) return;
  // Emptying provider_ makes later track and shutdown calls return early. The local's destructor
  // calls shutdown once more, which shut_down_ turns into a no-op.
  auto provider = std::move(provider_);
  provider->shutdown();
}

void flush_pending_crashes(const std::filesystem::path& data_dir, TelemetryManager& telemetry) {
  std::error_code ec;
  std::filesystem::directory_iterator it(data_dir / lib::kCrashFolder, ec);
  if (ec) return;
  // Listed first, then handled: removing entries while reading the folder could skip some.
  std::vector<std::filesystem::path> entries;
  // On an error, increment with ec yields the end iterator instead of throwing, and the paths
  // listed so far are still handled.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  for (const auto& path : entries) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::stringstream buf;
      buf << in.rdbuf();
      if (auto parsed = common::json::parse(buf.str())) {
        common::json::Value metadata = common::json::Value::object();
        for (const char* name : {"error_category", "location"}) {
          // These two fields are copied, and only when they are strings. A file holding [1] is
          // valid JSON without them and still reaches track, with empty metadata.
          if (parsed->is_object()) {
            auto m = parsed->find(name);
            if (m != parsed->end() && m->is_string()) metadata[name] = *m;
          }
        }
        telemetry.track(kCrashCategory, kCrashAction, metadata);
      }
    }
    // Closed first because Windows normally refuses to delete a file that is still open.
    in.close();
    std::error_code rm;
    std::filesystem::remove(path, rm);  // deleted whether or not it could be read
  }
}

}  // namespace quorvane::commands::telemetry
