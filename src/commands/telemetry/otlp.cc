/*
 * Queues log records and posts them in batches as OTLP JSON, away from the thread that emits them.
 * A record goes from LoggerProvider into the BatchLogProcessor queue; the worker in run() takes
 * out a batch, which OtlpHttpLogExporter encodes and sends. Queue, resource, stop flags and flush
 * counters are shared under mu_, with cv_ waking the worker and flushed_ waking force_flush
 * callers. The lock is free during a send, so emit does not wait for the network.
 */
#include "src/commands/telemetry/otlp.h"

#include <curl/curl.h>

#include "common/json/writer.h"
#include "src/lib/app_data_dir.h"

namespace quorvane::commands::telemetry::otlp {

namespace {

using Json = common::json::OrderedValue;

constexpr const char* kNotHttp = "the telemetry address is not an http(s) address: ";

Json any_value(const AttributeValue& v) {
  Json out = Json::object();
  if (const auto* s = std::get_if<std::string>(&v)) {
    out["stringValue"] = *s;
  } else if (const auto* b = std::get_if<bool>(&v)) {
    out["boolValue"] = *b;
  } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
    // Text keeps all 64 bits; readers that hold JSON numbers as doubles lose exactness above 2^53.
    out["intValue"] = std::to_string(*i);
  } else {
    out["doubleValue"] = std::get<double>(v);
  }
  return out;
}

Json attributes_json(const Attributes& attrs) {
  Json out = Json::array();
  for (const auto& [k, v] : attrs) out.push_back(Json{{"key", k}, {"value", any_value(v)}});
  return out;
}

// Nanoseconds since the epoch as decimal text: a time 1.5 s after it gives "1500000000".
std::string nanos(std::chrono::system_clock::time_point t) {
  return std::to_string(
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

}  // namespace

Resource Resource::default_resource() {
  Resource r;
  r.set("service.name", std::string("unknown_service"));
  r.set("telemetry.sdk.language", std::string("cpp"));
  r.set("telemetry.sdk.name", std::string("quorvane-otlp"));
  r.set("telemetry.sdk.version", std::string(lib::kAppVersion));
  return r;
}

void Resource::set(const std::string& key, AttributeValue value) {
  for (auto& [k, v] : attributes) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  attributes.emplace_back(key, std::move(value));
}

std::string encode_export_request(const Resource& resource, const std::vector<LogRecord>& records) {
  Json scopes = Json::array();
  for (const LogRecord& r : records) {
    // Looked up afresh for each record, because push_back on scopes may move its elements and
    // leave an older pointer dangling. Records with scopes A, B, A give two entries, the first
    // holding records one and three.
    Json* scope = nullptr;
    for (auto& s : scopes) {
      if (s["scope"]["name"] == r.scope) scope = &s;
    }
    if (scope == nullptr) {
      scopes.push_back(Json{{"scope", Json{{"name", r.scope}}}, {"logRecords", Json::array()}});
      scope = &scopes.back();
    }
    Json rec = Json::object();
    rec["timeUnixNano"] = nanos(r.timestamp);
    rec["observedTimeUnixNano"] = nanos(r.observed);
    rec["severityNumber"] = r.severity_number;
    rec["body"] = any_value(r.body);
    rec["attributes"] = attributes_json(r.attributes);
    (*scope)["logRecords"].push_back(std::move(rec));
  }
  Json body = {{"resourceLogs", Json::array({Json{{"resource", Json{{"attributes", attributes_json(resource.attributes)}}},
                                                  {"scopeLogs", std::move(scopes)}}})}};
  return common::json::to_string(body);
}

// --- exporter ------------------------------------------------------------------------------

common::Result<std::unique_ptr<OtlpHttpLogExporter>> OtlpHttpLogExporter::build(
    std::string url, aws::http::Headers headers, std::chrono::milliseconds timeout,
    std::shared_ptr<aws::http::HttpTransport> transport) {
  CURLU* u = curl_url();
  bool ok = u != nullptr && curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  char* scheme = nullptr;
  char* host = nullptr;
  // The chain stops at the first failure, so the check below builds strings only when both parts
  // were read.
  if (ok) ok = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
               curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK;
  if (ok) ok = (std::string(scheme) == "http" || std::string(scheme) == "https") && host[0] != '\0';
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(u);
  if (!ok) return common::Err{kNotHttp + url};
  auto e = std::unique_ptr<OtlpHttpLogExporter>(new OtlpHttpLogExporter());
  e->url_ = std::move(url);
  e->headers_ = std::move(headers);
  e->headers_.emplace_back("Content-Type", "application/json");
  e->timeout_ = timeout;
  e->transport_ = transport ? std::move(transport) : aws::http::curl_transport();
  return e;
}

bool OtlpHttpLogExporter::export_batch(const Resource& resource, const std::vector<LogRecord>& records) {
  aws::http::Request req{"POST", url_, headers_, encode_export_request(resource, records)};
  aws::http::Timeouts t;
  t.connect = timeout_;
  t.total = timeout_;
  auto reply = transport_->send(req, t);
  // A failed send has no reply to read, so that is tested first; 200 to 299 count as accepted, a
  // 302 or 503 does not.
  return reply && reply->status >= 200 && reply->status <= 299;
}

// --- batch processor -----------------------------------------------------------------------

BatchLogProcessor::BatchLogProcessor(std::unique_ptr<LogExporter> exporter, BatchOptions options)
    : exporter_(std::move(exporter)), options_(options), worker_([this] { run(); }) {}

// The worker uses the members through `this`, so it has to end before they are destroyed; after an
// explicit shutdown this call finds no joinable thread and returns.
BatchLogProcessor::~BatchLogProcessor() { shutdown(); }

void BatchLogProcessor::emit(LogRecord record) {
  std::lock_guard lock(mu_);
  if (stopping_ || queue_.size() >= options_.max_queue) return;
  queue_.push_back(std::move(record));
  // Fewer records wait for the worker's deadline; with the defaults the 512th queued one wakes it
  // early.
  if (queue_.size() >= options_.max_batch) cv_.notify_one();
}

bool BatchLogProcessor::force_flush() {
  std::unique_lock lock(mu_);
  if (stopped_) return false;
  // Each caller waits for its own number. If tickets 1 and 2 are both out when the worker starts a
  // pass, that pass releases both.
  std::uint64_t ticket = ++flush_requests_;
  cv_.notify_one();
  flushed_.wait(lock, [&] { return flushes_done_ >= ticket || stopped_; });
  return true;
}

bool BatchLogProcessor::shutdown() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) {
      if (!worker_.joinable()) return false;
    }
    stopping_ = true;
  }
  // Notify and join run without mu_: the worker must take it to leave its wait, so joining under
  // the lock would hang.
  cv_.notify_one();
  if (worker_.joinable()) {
    if (worker_.get_id() == std::this_thread::get_id()) {
      worker_.detach();
    } else {
      worker_.join();
    }
    return true;
  }
  return false;
}

void BatchLogProcessor::set_resource(const Resource& resource) {
  std::lock_guard lock(mu_);
  resource_ = resource;
}

// Exports up to one batch with the lock released during the export.
bool BatchLogProcessor::export_some(std::unique_lock<std::mutex>& lock) {
  if (queue_.empty()) return false;
  std::vector<LogRecord> batch;
  while (!queue_.empty() && batch.size() < options_.max_batch) {
    batch.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  // Copied under the lock, since set_resource may replace resource_ while the export runs
  // unlocked.
  Resource resource = resource_;
  lock.unlock();
  exporter_->export_batch(resource, batch);  // failures are not retried
  lock.lock();
  return true;
}

void BatchLogProcessor::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    auto deadline = std::chrono::steady_clock::now() + options_.scheduled_delay;
    cv_.wait_until(lock, deadline, [&] {
      return stopping_ || queue_.size() >= options_.max_batch || flush_requests_ > flushes_done_;
    });
    // Taken before the exports, so a request that arrives while they run is not marked done by
    // this pass.
    const std::uint64_t flushing = flush_requests_;
    const bool flush = flushing > flushes_done_;
    if (stopping_ || flush) {
      while (export_some(lock)) {
      }
    } else {
      // One batch per round; if another full batch is waiting, the next wait returns at once.
      export_some(lock);
    }
    if (flush) {
      flushes_done_ = flushing;
      flushed_.notify_all();
    }
    if (stopping_) {
      // No later pass will raise flushes_done_, so waiting force_flush callers are let go through
      // this flag.
      stopped_ = true;
      flushed_.notify_all();
      return;
    }
  }
}

// --- provider ------------------------------------------------------------------------------

LoggerProvider::LoggerProvider(std::unique_ptr<LogProcessor> processor, Resource resource)
    : processor_(std::move(processor)) {
  processor_->set_resource(resource);
}

LoggerProvider::~LoggerProvider() { shutdown(); }

bool LoggerProvider::shutdown() {
  if (shut_down_) return false;
  shut_down_ = true;
  return processor_->shutdown();
}

}  // namespace quorvane::commands::telemetry::otlp
