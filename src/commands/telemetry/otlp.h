// A small OpenTelemetry logs pipeline of our own: log records, a resource, the processor
// interface (emit, force_flush, shutdown, set_resource), a batch processor with its own
// worker thread, and an exporter that posts OTLP/HTTP JSON (int64 values as decimal
// strings, as the OTLP JSON mapping wants) through the libcurl transport.
//
// Thread safety: `BatchLogProcessor::emit` may be called from any thread and only queues;
// exports run on the processor's worker. `LoggerProvider` is not locked: its owner
// serialises `emit` and `shutdown`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.h"
#include "src/aws/http.h"

namespace quorvane::commands::telemetry::otlp {

using AttributeValue = std::variant<std::string, bool, std::int64_t, double>;
using Attributes = std::vector<std::pair<std::string, AttributeValue>>;

inline constexpr int kSeverityInfo = 9;

struct LogRecord {
  std::string scope;  // instrumentation scope name
  std::chrono::system_clock::time_point timestamp;
  std::chrono::system_clock::time_point observed;
  int severity_number = kSeverityInfo;
  std::string body;
  Attributes attributes;
};

struct Resource {
  Attributes attributes;
  // What the pipeline puts on every resource: service.name "unknown_service" and the
  // telemetry.sdk.* attributes.
  static Resource default_resource();
  // Sets (or replaces) one attribute.
  void set(const std::string& key, AttributeValue value);
};

// The OTLP/HTTP JSON body of one export (ExportLogsServiceRequest), records grouped by scope.
std::string encode_export_request(const Resource& resource, const std::vector<LogRecord>& records);

class LogExporter {
 public:
  virtual ~LogExporter() = default;
  // One export; true when the collector accepted it.
  virtual bool export_batch(const Resource& resource, const std::vector<LogRecord>& records) = 0;
};

class OtlpHttpLogExporter final : public LogExporter {
 public:
  // Fails when `url` is not an http(s) address.
  static common::Result<std::unique_ptr<OtlpHttpLogExporter>> build(
      std::string url, aws::http::Headers headers, std::chrono::milliseconds timeout,
      std::shared_ptr<aws::http::HttpTransport> transport = nullptr);
  bool export_batch(const Resource& resource, const std::vector<LogRecord>& records) override;

 private:
  std::string url_;
  aws::http::Headers headers_;
  std::chrono::milliseconds timeout_{0};
  std::shared_ptr<aws::http::HttpTransport> transport_;
};

class LogProcessor {
 public:
  virtual ~LogProcessor() = default;
  virtual void emit(LogRecord record) = 0;
  virtual bool force_flush() = 0;
  virtual bool shutdown() = 0;
  virtual void set_resource(const Resource& resource) = 0;
};

struct BatchOptions {
  std::chrono::milliseconds scheduled_delay{20'000};
  std::size_t max_queue = 2048;
  std::size_t max_batch = 512;
};

// Queues records and exports them every `scheduled_delay`, or as soon as a batch is full;
// a full queue drops new records. Shutdown exports what is queued and stops the worker.
class BatchLogProcessor final : public LogProcessor {
 public:
  BatchLogProcessor(std::unique_ptr<LogExporter> exporter, BatchOptions options);
  ~BatchLogProcessor() override;

  void emit(LogRecord record) override;
  bool force_flush() override;
  bool shutdown() override;
  void set_resource(const Resource& resource) override;

 private:
  void run();
  bool export_some(std::unique_lock<std::mutex>& lock);

  std::unique_ptr<LogExporter> exporter_;
  BatchOptions options_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable flushed_;
  std::deque<LogRecord> queue_;
  Resource resource_;
  bool stopping_ = false;
  bool stopped_ = false;
  std::uint64_t flush_requests_ = 0;
  std::uint64_t flushes_done_ = 0;
  std::thread worker_;
};

// Holds the processor and the resource; hands records to the processor with their scope.
class LoggerProvider {
 public:
  LoggerProvider(std::unique_ptr<LogProcessor> processor, Resource resource);
  ~LoggerProvider();
  void emit(LogRecord record) { processor_->emit(std::move(record)); }
  bool shutdown();

 private:
  std::unique_ptr<LogProcessor> processor_;
  bool shut_down_ = false;
};

}  // namespace quorvane::commands::telemetry::otlp
