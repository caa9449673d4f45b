/*
 * Tests the store against real files in a temporary folder made for each test. They follow values
 * from set through save and back, and check sharing between openers, refused files, parallel saves
 * and write failures. Where the file itself matters, they read it with read_store_file, since a
 * second KvStore::open would return the store already in memory.
 */
#include "src/lib/kv_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace quorvane::lib {
namespace {

using nlohmann::json;

class KvStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qv-kv-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path file(const char* name = "store.json") { return dir_ / name; }
  void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }
  std::filesystem::path dir_;
};

TEST_F(KvStoreTest, MissingFileIsAnEmptyStoreAndSaveWritesTheWholeObject) {
  auto store = KvStore::open(file());
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ((*store)->length(), 0u);
  (*store)->set("sidebarWidth", 260);
  (*store)->set("global", {{"awsProfile", "work"}});
  EXPECT_FALSE(std::filesystem::exists(file()));  // nothing written before save
  ASSERT_TRUE((*store)->save());
  EXPECT_FALSE(std::filesystem::exists(file().string() + ".tmp"));
  auto read = read_store_file(file());
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, json({{"sidebarWidth", 260}, {"global", {{"awsProfile", "work"}}}}));
}

TEST_F(KvStoreTest, OneSharedObjectPerFile) {
  auto a = KvStore::open(file());
  // The extra "." spells the same file differently; both spellings must lead to one object, so a
  // value set through a is seen through b without a save.
  auto b = KvStore::open(dir_ / "." / "store.json");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get());
  (*a)->set("k", "v");
  EXPECT_EQ((*b)->get("k"), json("v"));
  auto other = KvStore::open(file("other.json"));
  ASSERT_TRUE(other);
  EXPECT_FALSE((*other)->has("k"));
}

TEST_F(KvStoreTest, OperationsOverKeys) {
  write(file(), R"({"b":2,"a":1,"c":null})");
  auto s = KvStore::open(file());
  ASSERT_TRUE(s);
  KvStore& store = **s;
  EXPECT_EQ(store.keys(), (std::vector<std::string>{"a", "b", "c"}));
  // The result is an optional holding JSON null, unlike the empty optional that the absent key "d"
  // gives.
  EXPECT_EQ(store.get("c"), json(nullptr));  // a stored null is a value
  EXPECT_FALSE(store.get("d"));
  EXPECT_TRUE(store.remove("a"));
  EXPECT_FALSE(store.remove("a"));
  EXPECT_EQ(store.values(), (std::vector<json>{2, nullptr}));
  // b was loaded as 2, so one read-modify-write step makes it 3.
  store.update([](json& o) { o["b"] = o["b"].get<int>() + 1; });
  EXPECT_EQ(store.get("b"), json(3));
  store.clear();
  EXPECT_EQ(store.length(), 0u);
  // None of the changes above were saved, so reloading brings back the file's original three keys,
  // including the removed "a" and b as 2.
  ASSERT_TRUE(store.reload());
  EXPECT_EQ(store.snapshot(), json({{"b", 2}, {"a", 1}, {"c", nullptr}}));
}

TEST_F(KvStoreTest, AFileThatIsNotAnObjectCannotBeOpened) {
  write(file("bad.json"), "{not json");
  write(file("list.json"), "[1,2]");
  EXPECT_FALSE(KvStore::open(file("bad.json")));
  auto r = KvStore::open(file("list.json"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("does not hold a JSON object"), std::string::npos);
}

// Four threads each write their own key 50 times, from 0 to 49, saving after each change. Whatever
// the interleaving, each key must end at 49 in memory and on disk.
TEST_F(KvStoreTest, ConcurrentChangesAndSavesEndWithTheLastState) {
  auto s = KvStore::open(file());
  ASSERT_TRUE(s);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        (*s)->set("t" + std::to_string(t), i);
        ASSERT_TRUE((*s)->save());
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_TRUE((*s)->save());
  auto read = read_store_file(file());
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (*s)->snapshot());
  EXPECT_EQ(*read, json({{"t0", 49}, {"t1", 49}, {"t2", 49}, {"t3", 49}}));
}

TEST_F(KvStoreTest, SaveCreatesTheFolderAndReportsAWriteFailure) {
  auto s = KvStore::open(dir_ / "new" / "store.json");
  ASSERT_TRUE(s);
  (*s)->set("x", 1);
  ASSERT_TRUE((*s)->save());
  EXPECT_TRUE(std::filesystem::exists(dir_ / "new" / "store.json"));
  // A folder where the file should be: the rename fails and is reported.
  std::filesystem::create_directories(dir_ / "blocked" / "store.json" / "inner");
  auto blocked = KvStore::open(dir_ / "blocked" / "store.json");
  // Opening may already fail when it tries to read a folder, so the save is checked only if a
  // store came back.
  if (blocked) {
    (*blocked)->set("x", 1);
    EXPECT_FALSE((*blocked)->save());
  }
}

}  // namespace
}  // namespace quorvane::lib
