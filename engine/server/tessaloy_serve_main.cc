// tessaloy-serve: serves one tessaloy database over the DynamoDB JSON 1.0 wire protocol on
// 127.0.0.1, for tests and benchmarks.
//
//   tessaloy-serve [--port P] [--db FILE]
//
// --port 0 (the default) picks a free port; without --db the database is a private
// in-memory one. Once listening it prints "listening on 127.0.0.1:P" on stdout and serves
// until SIGTERM or SIGINT, then stops gracefully: requests in progress finish first, while a
// client that stalls (a body half sent, answers not read) is given a second before its
// connection closes.
#include <signal.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/fs/private_file.h"
#include "engine/database.h"
#include "engine/server/serve.h"

namespace {

constexpr const char* kUsage = "usage: tessaloy-serve [--port P] [--db FILE]\n";

struct Options {
  uint16_t port = 0;
  std::optional<std::string> db;
};

std::optional<Options> parse_args(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if ((a == "--port" || a == "--db") && i + 1 < argc) {
      std::string_view v = argv[++i];
      if (a == "--db") {
        o.db = std::string(v);
        continue;
      }
      unsigned port = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
      if (ec != std::errc() || end != v.data() + v.size() || port > 65535) return std::nullopt;
      o.port = static_cast<uint16_t>(port);
    } else {
      return std::nullopt;
    }
  }
  return o;
}

// Home threads of the server. Engine calls are serialised by the database's lock, but most of
// a single-item request is spent outside it (reading and parsing the request, encoding and
// writing the answer), so threads up to about half the cores add throughput; the other half
// is left to the clients, which run on the same machine. At least three: a third keeps
// accepting and answering health checks while one thread runs a long request and another
// waits for the lock behind it. Beyond six, lock hand-offs eat the gain.
unsigned serve_threads() {
  unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores / 2 + 1, 3u, 6u);
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_args(argc, argv);
  if (!options) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  // Signals are taken by sigwait below; every thread started from here on blocks them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  using tessaloy::Database;
  // A database this server makes is its owner's alone, like the desktop program's; an
  // existing file keeps the mode it has.
  if (options->db) (void)common::fs::create_private_file(*options->db);
  auto db = options->db ? Database::open(*options->db) : Database::memory();
  if (!db) {
    std::fprintf(stderr, "[tessaloy-serve] cannot open the database: %s\n", db.error().fmt().c_str());
    return 1;
  }

  // The runtime only binds the listener; the server runs on a pool of its own.
  tessaloy::server::ServeRuntime runtime(1, 1);
  auto listener = tessaloy::server::bind_loopback(runtime.io(), options->port);
  if (!listener) {
    std::fprintf(stderr, "[tessaloy-serve] cannot listen on 127.0.0.1:%u: %s\n", options->port,
                 listener.error().c_str());
    return 1;
  }
  auto serving = tessaloy::server::serve_on(std::move(listener).value(), std::move(db).value(),
                                            tessaloy::server::ServeOptions{serve_threads()});
  std::printf("listening on 127.0.0.1:%u\n", serving->port());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&signals, &sig);
  serving->stop();
  serving.reset();
  runtime.shutdown();
  return 0;
}
