/*
 * Tests the port suggestion by value and the local HTTP servers over real sockets. Each server
 * test builds a runtime, an in-memory database and a LocalHttpServers on the runtime's executors,
 * starts a server through run, and then judges it from outside by connecting to the returned port.
 * It ends with stop_all, then the inner block destroys the servers, and only then does the runtime
 * stop, since the servers work on its executors.
 */
#include "src/dynamo/http_expose.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "engine/database.h"
#include "engine/server/test_raw_http.h"
#include "src/aws/test_support.h"
#include "src/lib/kv_store.h"
#include "src/lib/runtime.h"
#include "src/lib/testing/run_task.h"

namespace quorvane::dynamo::http_expose {
namespace {

template <class T>
T run(lib::Runtime& rt, boost::asio::awaitable<T> task) {
  return lib::testing::run_task(rt, std::move(task), std::chrono::seconds(20));
}

using aws::testing::accepts_connections;

// Polls up to 100 times with 10 ms pauses, so a port gets about a second to close; meant for
// places where closing may finish after the call that asked for it.
bool eventually_refuses(std::uint16_t port) {
  for (int i = 0; i < 100; ++i) {
    if (!accepts_connections(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(SuggestExposePortTest, FirstFreeOfTheRange) {
  EXPECT_EQ(suggest_expose_port({}), 48000);
  EXPECT_EQ(suggest_expose_port({{"a", 48000}, {"b", 48002}}), 48001);
  EXPECT_EQ(suggest_expose_port({{"a", 9000}}), 48000);
  // Taking all 64 ports from 48000 to 48063 leaves nothing to suggest; dropping the last entry
  // frees 48063 alone, which shows that the upper end belongs to the range.
  ActivePorts all;
  for (int i = 0; i < 64; ++i) all.emplace_back("h" + std::to_string(i), static_cast<std::uint16_t>(48000 + i));
  EXPECT_EQ(suggest_expose_port(all), std::nullopt);
  all.pop_back();
  EXPECT_EQ(suggest_expose_port(all), 48063);
}

TEST(LocalHttpServersTest, StartReplaceStopAndList) {
  lib::Runtime rt{lib::Runtime::Options{2, 4}};
  {
    LocalHttpServers servers(rt.executor(), rt.blocking_executor());
    auto db = std::make_shared<tessaloy::Database>(std::move(*tessaloy::Database::memory()));
    // Port 0 lets the system pick a free port, so the test depends on no fixed number.
    auto first = run(rt, servers.start("localdb:a", db, 0));
    ASSERT_TRUE(first) << first.error();
    EXPECT_NE(*first, 0);
    EXPECT_TRUE(accepts_connections(*first));
    EXPECT_EQ(servers.status("localdb:a").port, *first);

    auto second = run(rt, servers.start("localdb:a", db, 0));
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(*second, *first);
    EXPECT_FALSE(accepts_connections(*first));  // closed before the new one was bound
    EXPECT_EQ(servers.status("localdb:a").port, *second);

    auto other = run(rt, servers.start("localdb:b", db, 0));
    ASSERT_TRUE(other);
    // The comparison covers the order of the list too, and the replaced server's port must be gone
    // from it.
    EXPECT_EQ(servers.active_ports(), (ActivePorts{{"localdb:a", *second}, {"localdb:b", *other}}));

    // A port that is taken: the previous server of the handle is stopped all the same.
    auto taken = run(rt, servers.start("localdb:b", db, *second));
    // The server of localdb:a still holds this port, so binding it for localdb:b fails with the
    // system's own error text.
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), "port " + std::to_string(*second) + " is unavailable: Address already in use");
    EXPECT_FALSE(servers.status("localdb:b").running);
    EXPECT_TRUE(eventually_refuses(*other));

    // Stopping a name that was never started counts as success, and its status is a stopped one
    // without a port.
    EXPECT_TRUE(servers.stop("localdb:none"));
    EXPECT_FALSE(servers.status("localdb:none").running);
    EXPECT_EQ(servers.status("localdb:none").port, std::nullopt);
    servers.stop_all();
    EXPECT_TRUE(servers.active_ports().empty());
    EXPECT_TRUE(eventually_refuses(*second));
  }
  rt.stop();
}


// Through the program's own port of a local database: oversized trailer fields are
// answered and the server (the whole program) goes on.
TEST(LocalHttpServersTest, OversizedTrailerFieldsAreAnsweredAndServingGoesOn) {
  namespace raw = tessaloy::server::raw_http;
  lib::Runtime rt{lib::Runtime::Options{2, 4}};
  {
    LocalHttpServers servers(rt.executor(), rt.blocking_executor());
    auto db = std::make_shared<tessaloy::Database>(std::move(*tessaloy::Database::memory()));
    auto port = run(rt, servers.start("localdb:a", db, 0));
    ASSERT_TRUE(port) << port.error();
    // The first value is two bytes short of 65,536 alone, but with its five-byte name it comes to
    // 65,539.
    struct Case {
      const char* what;
      std::string name, value;
    } cases[] = {{"value of 65,534 bytes", "x-pad", std::string(65534, 'v')},
                 {"value of 70,000 bytes", "x-pad", std::string(70000, 'v')},
                 {"name of 70,000 bytes", std::string(70000, 'n'), "v"}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      auto answer = raw::round_trip(*port, raw::chunked_list_tables(c.name, c.value));
      EXPECT_EQ(answer.status, 431) << answer.text.substr(0, 200);
      // A request with a small trailer field follows each refused one, so a server that died on
      // the oversized field fails here.
      auto fine = raw::round_trip(*port, raw::chunked_list_tables("x-checksum", "c"));
      EXPECT_EQ(fine.status, 200) << fine.text;
    }
    servers.stop_all();
  }
  rt.stop();
}

// 1,100 idle connections to a local database's port under the usual desktop descriptor
// limit: the store, a settings file and a new local database are still written, and a new
// client is still answered.
TEST(LocalHttpServersTest, HeldIdleConnectionsLeaveDescriptorsForTheProgramsFiles) {
  namespace raw = tessaloy::server::raw_http;
  // Declared first, so it is set before the runtime and the server open anything, and it outlives
  // both.
  raw::SoftFileLimit limit(1024);
  lib::Runtime rt{lib::Runtime::Options{2, 4}};
  {
    LocalHttpServers servers(rt.executor(), rt.blocking_executor());
    auto db = std::make_shared<tessaloy::Database>(std::move(*tessaloy::Database::memory()));
    auto port = run(rt, servers.start("localdb:a", db, 0));
    ASSERT_TRUE(port) << port.error();
    // The clients run in another process, so their ends of the sockets do not count against this
    // process's descriptors. Waiting for the holder's line holds back the file checks until it
    // reports its connections.
    raw::ChildProcess holder({"/usr/bin/python3", raw::source_file("tests/peers/hold_connections.py"),
                              std::to_string(*port), "1100"});
    ASSERT_EQ(holder.read_line(), "held 1100");

    std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "held-connections";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (const char* name : {"store.json", "settings.json"}) {
      auto store = lib::KvStore::open(dir / name);
      ASSERT_TRUE(store) << name;
      (*store)->set("written", true);
      EXPECT_TRUE((*store)->save()) << name;
    }
    // Keeps all 20 databases open at the same time; closing each before the next would be a weaker
    // check.
    std::vector<tessaloy::Database> opened;
    for (int i = 0; i < 20; ++i) {
      auto local = tessaloy::Database::open((dir / ("local-" + std::to_string(i) + ".db")).string());
      ASSERT_TRUE(local) << "local database " << i << ": " << local.error().fmt();
      opened.push_back(std::move(*local));
    }
    EXPECT_EQ(raw::round_trip(*port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n").status, 200);
    opened.clear();
    std::filesystem::remove_all(dir);
    holder.close_stdin();
    servers.stop_all();
  }
  rt.stop();
}

}  // namespace
}  // namespace quorvane::dynamo::http_expose
