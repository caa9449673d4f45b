// Reading the stored tool-server settings in their object and array forms, and the token.
#include "src/mcp/config.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "src/lib/testing/test_regex.h"

namespace quorvane::mcp::config {
namespace {

// Parsing throws on malformed text, so every case must be valid JSON; the cases vary the shape,
// not the syntax.
McpServerConfig read(const std::string& text) { return config_from_store(nlohmann::json::parse(text)); }

TEST(McpConfigTest, StoredFormsAndTheDefaultRecord) {
  McpServerConfig full{true, "tok", 5, 6, 7, true};
  McpServerConfig two{true, "tok", std::nullopt, std::nullopt, std::nullopt, false};
  const McpServerConfig def{};
  struct Case {
    std::string stored;
    McpServerConfig want;
  };
  // The rows pin down the reader's rules. `enabled` and `token` are required; the other four may
  // be left out, and the limits and port may also be null, but `startMcpAtBoot` may not. An
  // unknown object member is ignored, while a seventh array element voids the record. A port of
  // 70000 exceeds the 16-bit maximum of 65535 and -1 does not fit an unsigned count; either one
  // discards the good members beside it too.
  const std::vector<Case> cases = {
      {R"({"enabled":true,"token":"tok","maxItems":5,"maxBytes":6,"port":7,"startMcpAtBoot":true})", full},
      {R"({"enabled":true,"token":"tok","maxItems":5,"maxBytes":6,"port":7,"startMcpAtBoot":true,"x":[1]})", full},
      {R"({"enabled":true,"token":"tok"})", two},
      {R"({"enabled":true,"token":"tok","maxItems":null,"maxBytes":null,"port":null})", two},
      {R"([true,"tok"])", two},
      {R"([true,"tok",5,6,7,true])", full},
      {R"({"enabled":true})", def},
      {R"({"token":"tok"})", def},
      {R"({"enabled":true,"token":"tok","startMcpAtBoot":null})", def},
      {R"({"enabled":true,"token":"tok","port":70000})", def},
      {R"({"enabled":true,"token":"tok","maxItems":-1})", def},
      {R"({"enabled":"yes","token":"tok"})", def},
      {R"({"enabled":null,"token":"tok"})", def},
      {R"({"Enabled":true,"token":"tok"})", def},
      {R"([true])", def},
      {R"([true,"tok",5,6,7,true,1])", def},
      {R"(["tok",true])", def},
      {"12", def},
      {R"("text")", def},
      {"null", def},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.stored), c.want) << c.stored;
  EXPECT_EQ(config_from_store(std::nullopt), def);
  EXPECT_EQ(def.max_items_or_default(), 100u);
  EXPECT_EQ(def.max_bytes_or_default(), 262144u);
  EXPECT_EQ(def.port_or_default(), 48100);
  // Conversion alone keeps the token; blanking it is left to save_config. Members come out in byte
  // order, not in the order they are declared.
  EXPECT_EQ(config_to_value(two).dump(),
            R"({"enabled":true,"maxBytes":null,"maxItems":null,"port":null,"startMcpAtBoot":false,"token":"tok"})");
}

TEST(McpConfigTest, TokensAreTwoVersionFourUuidsInSimpleForm) {
  auto a = generate_token();
  auto b = generate_token();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  for (const std::string& t : {*a, *b}) {
    EXPECT_TRUE(lib::testing::regex_match(t, "[0-9a-f]{64}")) << t;
    // In simple form a UUID has its version digit at index 12 and its variant digit at 16. The
    // second UUID starts at 32, which gives 44 and 48.
    EXPECT_EQ(t[12], '4');
    EXPECT_EQ(t[44], '4');
    EXPECT_NE(std::string("89ab").find(t[16]), std::string::npos) << t;
    EXPECT_NE(std::string("89ab").find(t[48]), std::string::npos) << t;
  }
}

TEST(McpConfigTest, StoredTokenPrefersTheFileAndReadsAnUnreadableOneAsNone) {
  auto dir = std::filesystem::temp_directory_path() / ("mcp-config-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  McpServerConfig legacy{false, "old", {}, {}, {}, false};
  EXPECT_EQ(stored_token(legacy, dir), "old");
  EXPECT_EQ(stored_token(McpServerConfig{}, dir), "");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the next line reads it.
  std::ofstream(token_file(dir)) << "fromfile\n";
  EXPECT_EQ(stored_token(legacy, dir), "fromfile");
  std::filesystem::remove(token_file(dir));
  std::filesystem::create_directory(token_file(dir));  // not a readable file
  EXPECT_EQ(stored_token(legacy, dir), "old");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quorvane::mcp::config
