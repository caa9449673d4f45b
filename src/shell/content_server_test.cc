/*
 * Tests lookup and serving at two levels. The table compiled into the program is compared with the
 * build directory QUORVANE_CONTENT_DIR, which must be the build it was generated from. Small
 * tables made in memory with build_table cover damaged streams, a missing index and hundreds of
 * keys. The remaining tests exercise decompression, percent decoding, address parsing and MIME
 * types without a table.
 */
#include "src/shell/content_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "src/shell/content_builder.h"

namespace quorvane::shell::content {
namespace {

// expected_csp repeats these two origins in its connect-src, so both places must change together.
const PolicyConfig kPolicy{"https://vendor.example", "https://dev.vendor.example"};

// Opens in binary mode so the comparison sees the exact bytes. A file that cannot be opened reads
// as empty.
std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Spells the policy out as one string, so the tests also pin the order of directives, the spacing
// and the order of the hashes.
std::string expected_csp(const std::vector<std::string>& hashes) {
  std::string script_src = "script-src 'self'";
  for (const auto& h : hashes) script_src += " " + h;
  return "default-src 'self'; " + script_src +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: asset: http://asset.localhost; font-src 'self'; "
         "connect-src 'self' https://vendor.example https://dev.vendor.example; worker-src 'self' blob:; "
         "child-src 'self' blob:";
}

// The table compiled into the program, against the front-end build it was made from.
TEST(EmbeddedContent, EveryFileOfTheBuildIsInTheTableByteForByte) {
  const std::filesystem::path root = QUORVANE_CONTENT_DIR;
  size_t files = 0;
  size_t scripts = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    // generic_string gives forward slashes on each platform, and the leading slash matches the
    // form build_table demands of a key.
    const std::string key = "/" + std::filesystem::relative(entry.path(), root).generic_string();
    auto bytes = lookup(embedded(), key);
    ASSERT_TRUE(bytes) << key;
    EXPECT_EQ(*bytes, read(entry.path())) << key;
    ++files;
    if (is_script_path(key)) ++scripts;
  }
  // Guards against a wrong or nearly empty directory, for which the loop would check next to
  // nothing.
  EXPECT_GE(files, 4u);
  // Each file was found above, so an equal count shows that the table holds no extra keys.
  EXPECT_EQ(embedded().record_count, files);
  EXPECT_EQ(embedded().script_hash_count, scripts);
}

// Each case ends at an HTML page, even the missing .js path, which is why one MIME type fits all.
// In "/%65ditor" the escape is the letter e, so decoding must come before the lookup.
TEST(EmbeddedContent, RequestsFallBackAsDocumented) {
  struct Case {
    const char* path;
    const char* served;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/editor", "/editor.html"},
      {"/editor.html", "/editor.html"},
      {"/table-window", "/table-window.html"},
      {"/%65ditor", "/editor.html"},
      {"/assets/no-such-module.js", "/index.html"},
      {"/no/such/page", "/index.html"},
  };
  for (const Case& c : cases) {
    auto served = serve(embedded(), kPolicy, c.path);
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served->key, c.served) << c.path;
    EXPECT_EQ(served->mime, "text/html") << c.path;
    EXPECT_EQ(served->body, *lookup(embedded(), c.served)) << c.path;
  }
}

TEST(EmbeddedContent, PagesCarryThePolicyWithTheirInlineScriptHash) {
  const std::filesystem::path root = QUORVANE_CONTENT_DIR;
  std::vector<std::string> scripts(embedded().script_hashes, embedded().script_hashes + embedded().script_hash_count);
  std::map<std::string, std::string> inline_hash;
  for (const char* page : {"/index.html", "/editor.html", "/table-window.html"}) {
    // page + 1 drops the leading slash; joined with an absolute path, root would be discarded.
    auto inl = inline_scripts(read(root / (page + 1)));
    ASSERT_EQ(inl.size(), 1u) << page;
    inline_hash[page] = csp_hash(inl[0]);
    // The table's script hashes come first and the page's inline hash last, the order
    // page_script_hashes produces.
    std::vector<std::string> hashes = scripts;
    hashes.push_back(inline_hash[page]);
    auto served = serve(embedded(), kPolicy, page);
    ASSERT_TRUE(served && served->csp);
    EXPECT_EQ(*served->csp, expected_csp(hashes)) << page;
  }
  // Equal hashes mean both pages carry the same inline script, byte for byte.
  EXPECT_EQ(inline_hash["/editor.html"], inline_hash["/table-window.html"]);
  // The theme script reads the stored theme before first paint.
  EXPECT_NE(read(root / "index.html").find("quorvane:theme"), std::string::npos);
}

TEST(EmbeddedContent, NonPagesCarryNoPolicy) {
  size_t checked = 0;
  for (const std::string& key : keys(embedded())) {
    if (key.ends_with(".html")) continue;
    auto served = serve(embedded(), kPolicy, key);
    ASSERT_TRUE(served) << key;
    // The exact key must win, without a fallback to a page.
    EXPECT_EQ(served->key, key);
    EXPECT_FALSE(served->csp) << key;
    if (key.ends_with(".js")) {
      EXPECT_EQ(served->mime, "text/javascript");
    }
    if (key.ends_with(".css")) {
      EXPECT_EQ(served->mime, "text/css");
    }
    ++checked;
  }
  // Fails if the table held only pages and the loop skipped everything.
  EXPECT_GT(checked, 0u);
}

// Small tables built in the test, for what the real build never contains.
class FixtureTable : public ::testing::Test {
 protected:
  // The view is taken after the move into built_, because table_ points into that object. A failed
  // ASSERT leaves only this helper, not the calling test.
  void build(std::map<std::string, std::string> files) {
    auto t = build_table(files);
    ASSERT_TRUE(t) << t.error();
    built_ = std::move(*t);
    table_ = built_.view();
  }
  BuiltTable built_;
  ContentTable table_{};
};

TEST_F(FixtureTable, DirectoryIndexAndDamagedStreams) {
  build({{"/index.html", "<p>home</p>"}, {"/docs/index.html", "<p>docs</p>"}, {"/broken.js", "let a = 1;"}});
  EXPECT_EQ(serve(table_, kPolicy, "/docs")->key, "/docs/index.html");
  // Damage the stream of /broken.js: it then counts as missing.
  const ContentRecord* r = find(table_, "/broken.js");
  ASSERT_TRUE(r);
  // table_.blob points at the same characters, so changing them in place shows through without a
  // new view. Only stream bytes change; the path stays intact, so find would still return the
  // record and it is decompression that fails.
  built_.blob[r->data_offset + r->data_length / 2] ^= 0x5a;
  built_.blob[r->data_offset] ^= 0xff;
  EXPECT_FALSE(lookup(table_, "/broken.js"));
  EXPECT_EQ(serve(table_, kPolicy, "/broken.js")->key, "/index.html");
}

TEST_F(FixtureTable, WithoutIndexAMissingPathFails) {
  // One key means one bucket and one slot, so "/nothing" lands on the record of /app.js and only
  // the comparison of paths turns it away.
  build({{"/app.js", "1"}});
  EXPECT_FALSE(serve(table_, kPolicy, "/nothing"));
  EXPECT_EQ(serve(table_, kPolicy, "/app.js")->body, "1");
}

TEST_F(FixtureTable, LookupIsExactOverManyKeys) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 500; ++i) files["/assets/f" + std::to_string(i) + ".js"] = "x" + std::to_string(i);
  // An empty file is still a key: lookup must return an empty string, not nothing.
  files["/index.html"] = "";
  build(files);
  for (const auto& [k, v] : files) EXPECT_EQ(lookup(table_, k), v) << k;
  // Near misses: the next number, a key cut short by one character, and a key without its leading
  // slash. Each hashes to an occupied slot and must be refused there.
  EXPECT_FALSE(find(table_, "/assets/f500.js"));
  EXPECT_FALSE(find(table_, "/assets/f1.j"));
  EXPECT_FALSE(find(table_, "assets/f1.js"));
  // 501 keys, but /index.html is not a script.
  EXPECT_EQ(table_.script_hash_count, 500u);
}

TEST(Decompress, TruncatedOrTrailingBytesAreDamage) {
  // Far larger than the 4096-byte output buffer, so decompress has to go round its loop many
  // times.
  std::string data(100000, 'a');
  for (size_t i = 0; i < data.size(); i += 7) data[i] = static_cast<char>('a' + i % 26);
  std::string stream = compress(data);
  auto whole = decompress(reinterpret_cast<const unsigned char*>(stream.data()), stream.size());
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, data);
  // One byte short, the decoder still asks for input when none is left. With one byte too many it
  // succeeds, but input remains unused.
  EXPECT_FALSE(decompress(reinterpret_cast<const unsigned char*>(stream.data()), stream.size() - 1));
  std::string longer = stream + "x";
  EXPECT_FALSE(decompress(reinterpret_cast<const unsigned char*>(longer.data()), longer.size()));
}

// The last row encodes the surrogate U+D800, which is well formed bit by bit yet not allowed in
// UTF-8; its three bytes give one replacement character. A lone C3 is a sequence cut off by the
// end of the input.
TEST(PercentDecode, KeepsMalformedEscapesAndReplacesInvalidUtf8) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/a%20b", "/a b"},       {"/%41%42", "/AB"},        {"/100%", "/100%"},
      {"/%zz", "/%zz"},         {"/%4", "/%4"},            {"/%C3%A9", "/\xC3\xA9"},
      {"/%FF", "/\xEF\xBF\xBD"}, {"/%C3", "/\xEF\xBF\xBD"}, {"/%ED%A0%80", "/\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(RequestPath, DropsOriginQueryAndFragment) {
  EXPECT_EQ(request_path("quorvane://localhost/table-window.html?table=Orders&profile=x"), "/table-window.html");
  // An address without a path counts as the root.
  EXPECT_EQ(request_path("quorvane://localhost"), "/");
  EXPECT_EQ(request_path("quorvane://localhost/a#b"), "/a");
}

TEST(MimeType, ByExtension) {
  EXPECT_EQ(mime_type("/index.html"), "text/html");
  // Extensions match regardless of case.
  EXPECT_EQ(mime_type("/assets/a.JS"), "text/javascript");
  EXPECT_EQ(mime_type("/assets/codicon.ttf"), "font/ttf");
  EXPECT_EQ(mime_type("/quorvane.svg"), "image/svg+xml");
  EXPECT_EQ(mime_type("/assets/x.woff2"), "font/woff2");
  EXPECT_EQ(mime_type("/assets/noext"), "application/octet-stream");
  EXPECT_EQ(mime_type("/assets.dir/noext"), "application/octet-stream");
}

}  // namespace
}  // namespace quorvane::shell::content
