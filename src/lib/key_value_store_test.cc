/*
 * Checks the JSON file store on real files, in a directory made for each test and removed after
 * it: sharing between openers, the exact saved text, and refusal of content that is not an object.
 */
#include "src/lib/key_value_store.h"
#include "src/lib/testing/test_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace quorvane::lib {
namespace {

namespace fs = std::filesystem;

class KeyValueStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::fresh_test_path("kv_test");
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(KeyValueStoreTest, OpenersShareOneObjectAndSaveWritesItWhole) {
  const fs::path file = dir_ / "store.json";
  auto a = open_json_file_store(file);
  ASSERT_TRUE(a.ok());
  EXPECT_FALSE((*a)->get("global").has_value());
  auto b = open_json_file_store(file);
  ASSERT_TRUE(b.ok());
  (*a)->set("profiles", {{"p", 1}});
  (*a)->set("global", {{"scanLimit", 500}});
  EXPECT_EQ((*b)->get("profiles"), (nlohmann::json{{"p", 1}}));
  ASSERT_TRUE((*b)->save().ok());
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  // Members come out in byte order, so global precedes profiles although it was set second.
  EXPECT_EQ(text.str(), "{\n  \"global\": {\n    \"scanLimit\": 500\n  },\n  \"profiles\": {\n    \"p\": 1\n  }\n}");
}

TEST_F(KeyValueStoreTest, AFileThatIsNotAnObjectCannotBeOpened) {
  // The first text parses but is an array; the other two do not parse at all.
  for (const char* text : {"[1]", "{", "nope"}) {
    // The first character is turned into its number, so the array case uses bad91.json and each
    // case has its own file.
    const fs::path file = dir_ / (std::string("bad") + std::to_string(text[0]) + ".json");
    std::ofstream(file) << text;
    EXPECT_FALSE(open_json_file_store(file).ok()) << text;
  }
}

}  // namespace
}  // namespace quorvane::lib
