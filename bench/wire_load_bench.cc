// Load on the wire protocol server over loopback: C keep-alive connections (1 and 16), each
// sending requests back to back; reports ops/s and the p50/p99 latency of all requests.
//
//   BM_WireHealth     GET / (the HTTP machinery alone)
//   BM_WireListTables POST ListTables, signed-looking, "{}" body (the whole request path:
//                     checks, dispatch, engine call when wired, response headers and CRC)
//
// The server runs in-process on its own runtime (1 I/O thread, 4 workers); clients are
// plain blocking Beast clients on their own threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>

#include "engine/server/router.h"
#include "engine/server/serve.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tessaloy::server::tcp;
using Clock = std::chrono::steady_clock;

constexpr int kRequestsPerRun = 40000;

const std::string kHealth = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
const std::string kListTables =
    "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-amz-json-1.0\r\n"
    "X-Amz-Target: DynamoDB_20120810.ListTables\r\nX-Amz-Date: 20240101T000000Z\r\n"
    "Authorization: AWS4-HMAC-SHA256 Credential=AKID/20240101/us-east-1/dynamodb/aws4_request, "
    "SignedHeaders=host;x-amz-date, Signature=0\r\nContent-Length: 2\r\n\r\n{}";

void run_load(benchmark::State& state, const std::string& request) {
  const int connections = static_cast<int>(state.range(0));
  tessaloy::server::ServeRuntime runtime(1, 4);
  auto listener = tessaloy::server::bind_loopback(runtime.io(), 0);
  if (!listener) {
    state.SkipWithError(listener.error().c_str());
    return;
  }
  auto serving = tessaloy::server::serve_on(std::move(listener).value(),
                                            tessaloy::Database::memory().value(), runtime.io(),
                                            runtime.blocking());
  const uint16_t port = serving->port();

  for (auto _ : state) {
    const int per_connection = kRequestsPerRun / connections;
    std::vector<std::vector<double>> latencies(connections);
    std::vector<std::thread> clients;
    auto start = Clock::now();
    for (int c = 0; c < connections; ++c) {
      clients.emplace_back([&, c] {
        asio::io_context io;
        tcp::socket socket(io);
        socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
        socket.set_option(tcp::no_delay(true));
        beast::flat_buffer buffer;
        auto& mine = latencies[c];
        mine.reserve(per_connection);
        for (int i = 0; i < per_connection; ++i) {
          auto t0 = Clock::now();
          asio::write(socket, asio::buffer(request));
          http::response<http::string_body> res;
          http::read(socket, buffer, res);
          mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
      });
    }
    for (auto& t : clients) t.join();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);

    std::vector<double> all;
    for (auto& v : latencies) all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    auto pct = [&](double p) { return all[std::min(all.size() - 1, static_cast<size_t>(p * all.size()))]; };
    state.counters["ops_per_s"] = static_cast<double>(all.size()) / seconds;
    state.counters["p50_us"] = pct(0.50);
    state.counters["p99_us"] = pct(0.99);
  }
  serving.reset();
  runtime.shutdown();
}

void BM_WireHealth(benchmark::State& state) { run_load(state, kHealth); }
void BM_WireListTables(benchmark::State& state) { run_load(state, kListTables); }

BENCHMARK(BM_WireHealth)->Arg(1)->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WireListTables)->Arg(1)->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
