// scan_port_range through the dispatcher over 100 consecutive closed ports on 127.0.0.1:
// one refused TCP connect per port, one after another, no ListTables. Bounds what a scan of
// an empty range costs the user, and what each detector pass costs on a quiet machine.
// Measured on the shared 8-core build machine (load about 25): 100 closed ports in 7 to
// 23 ms wall, median 7.3 ms (about 75 us a port, each a resolve, a refused connect and the
// hops between the runtime's threads).
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "src/lib/testing/command_harness.h"
#include "src/local_connections/commands.h"

namespace {

using namespace quorvane;

bool port_free(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// The first of 100 consecutive ports where nothing listens, above the usual servers.
int closed_range_start() {
  for (int start = 20000; start < 30000; start += 100) {
    bool all = true;
    for (int p = start; p < start + 100 && all; ++p) all = port_free(p);
    if (all) return start;
  }
  std::abort();
}

void BM_ScanPortRange100ClosedPorts(benchmark::State& state) {
  lib::testing::CommandHarness harness(&local_connections::commands::register_commands,
                                       [] { return common::Result<std::filesystem::path>(std::filesystem::temp_directory_path()); },
                                       lib::Runtime::Options{2, 4});
  const int start = closed_range_start();
  const std::string args = R"({"host":"127.0.0.1","startPort":)" + std::to_string(start) + R"(,"endPort":)" +
                           std::to_string(start + 99) + "}";
  for (auto _ : state) {
    auto r = harness.call("scan_port_range", args);
    if (!r.ok || r.payload != "[]") std::abort();
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_ScanPortRange100ClosedPorts)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
