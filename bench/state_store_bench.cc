// One profile write (the locked read-change-save of a state-store setter) on a store.json
// of about 2 MB: the whole file is serialised, written to its temporary sibling, flushed to
// disk and renamed on every write, so the time grows with the store, not with the change.
// The profile read next to it copies one profile's state out of the same store.
// Measured on the shared 8-core build machine (load about 30, ext4): a write took 108 ms
// wall (69 ms CPU) on a 2.4 MB file; a read 0.57 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "src/commands/storage/state_store.h"
#include "src/lib/app_handle.h"
#include "src/lib/runtime.h"
#include "src/lib/testing/fake_shell_host.h"

namespace {

namespace fs = std::filesystem;
using quorvane::commands::storage::Value;
namespace storage = quorvane::commands::storage;

// Profile states spread over 20 profiles, recent documents and column sets as the user
// interface keeps them, until the store file's text reaches `bytes`.
Value big_profiles(size_t bytes) {
  Value profiles = Value::object();
  for (int i = 0; i % 1000 != 0 || profiles.dump(2).size() < bytes; ++i) {
    Value& p = profiles["profile-" + std::to_string(i % 20)];
    if (p.is_null()) p = storage::default_profile_state();
    std::string table = "Table" + std::to_string(i % 40);
    std::string key = R"({"partitionKey":"user#)" + std::to_string(i) + R"(","sortKey":null})";
    Value doc = Value::object();
    doc["key"] = Value::parse(key);
    doc["preview"] = "someone" + std::to_string(i) + "@example.com";
    doc["lastAccessed"] = 1700000000 + i;
    doc["accessCount"] = i % 7 + 1;
    p["recentDocuments"][table][key] = doc;
    p["columnSets"][table]["knownColumns"].push_back("attribute_" + std::to_string(i));
  }
  return profiles;
}

struct Fixture {
  fs::path dir;
  quorvane::lib::testing::FakeShellHost shell;
  quorvane::lib::Runtime runtime{quorvane::lib::Runtime::Options{1, 1}};
  quorvane::lib::Services services;
  std::shared_ptr<quorvane::lib::AppHandle> app;

  Fixture() {
    dir = fs::temp_directory_path() / ("qv-state-store-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    app = std::make_shared<quorvane::lib::AppHandle>(shell, runtime, services, [this] {
      return common::Result<fs::path>(dir);
    });
    services.put(app);
    auto store = storage::get_store(*app);
    (*store)->set("profiles", big_profiles(2 * 1024 * 1024));
    (void)(*store)->save();
  }
  ~Fixture() {
    runtime.stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void BM_ProfileWriteOn2MBStore(benchmark::State& state) {
  Fixture f;
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(f.dir / "store.json"));
  int n = 0;
  for (auto _ : state) {
    auto r = storage::write_profile(*f.app, "profile-3", [&](Value& s) -> common::Result<Value> {
      s["openTable"] = "Table" + std::to_string(++n % 40);
      return Value();
    });
    if (!r.ok()) state.SkipWithError(r.error().c_str());
  }
}
BENCHMARK(BM_ProfileWriteOn2MBStore)->Unit(benchmark::kMillisecond);

void BM_ProfileReadOn2MBStore(benchmark::State& state) {
  Fixture f;
  auto store = storage::get_store(*f.app);
  for (auto _ : state) {
    benchmark::DoNotOptimize(storage::get_profile_state(**store, "profile-3"));
  }
}
BENCHMARK(BM_ProfileReadOn2MBStore)->Unit(benchmark::kMicrosecond);

}  // namespace
