/*
 * Checks the recent-document operations in two layers. Most tests build a profile state in memory,
 * pass it through the pure add, remove and clear operations, and compare the listing or the stored
 * JSON with an exact expected value. The last test sends the same operations as named commands
 * through a store fixture and looks at the replies and at what reached the file. The pure tests
 * pass their times in by hand, so order and ties are exact; only the command test depends on the
 * clock.
 */
#include "src/commands/storage/recent_documents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/json/writer.h"
#include "src/commands/storage/state_store.h"
#include "src/commands/storage/storage_test_fixture.h"

namespace quorvane::commands::storage {
namespace {

using namespace testing;

using Json = common::json::Value;

std::string json_text(const Json& v) { return common::json::to_string(v); }

// Key and item come as JSON text, so `1` is a number and `"1"` with its quotation marks a string.
// A failed add is recorded and yields a null state, with which the test goes on.
Json add(Json state, const std::string& table, const std::string& key, const std::string& item,
         int64_t now) {
  auto r = add_recent_document_to_state(std::move(state), table, Json::parse(key), Json::parse(item), now);
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : Json();
}

// Uses the reply form, whose ordered members stay key, preview, lastAccessed, accessCount; a plain
// Value would sort them by name. Entries that cannot be read as records do not show up in this
// text.
std::string listing(const Json& state, const std::string& table) {
  common::json::OrderedValue out = common::json::OrderedValue::array();
  for (const auto& d : get_recent_documents_from_state(state, table)) out.push_back(d.to_reply());
  return common::json::to_string(out);
}

TEST(RecentDocumentsState, ASecondAddRefreshesTheOneRecordAndKeepsTheFirstKey) {
  Json s = add(default_profile_state(), "T", R"({"partitionKey":"p","sortKey":"s"})",
               R"({"name":"first"})", 100);
  // The members arrive in the other order, but a parsed object holds them sorted, so both keys
  // give the same key text and meet in one record: the count goes from 1 to 2, and time and
  // preview are replaced.
  s = add(s, "T", R"({"sortKey":"s","partitionKey":"p"})", R"({"name":"second"})", 160);
  EXPECT_EQ(listing(s, "T"),
            R"([{"key":{"partitionKey":"p","sortKey":"s"},"preview":"second","lastAccessed":160,)"
            R"("accessCount":2}])");
  EXPECT_EQ(json_text(s["recentDocuments"]),
            R"({"T":{"{\"partitionKey\":\"p\",\"sortKey\":\"s\"}":{"accessCount":2,)"
            R"("key":{"partitionKey":"p","sortKey":"s"},"lastAccessed":160,"preview":"second"}}})");
  // The number 1 and the text "1" are different documents.
  s = add(s, "T", "1", "null", 170);
  // The key text of a string keeps its quotation marks, so this is a third member beside `1` and
  // the object key.
  s = add(s, "T", R"("1")", "null", 170);
  EXPECT_EQ(s["recentDocuments"]["T"].size(), 3u);
}

TEST(RecentDocumentsState, PreviewRule) {
  const std::string long_name(500, 'n');
  const std::string s101(101, 'x');
  struct Case {
    std::string item;
    std::string key;
    std::string preview;
  };
  // The cases fix the order of choice. A non-empty string under name, title or email wins, uncut
  // even at 500 bytes, and email goes before other members such as id. Next comes a string member
  // in byte order of the names, passing over empty strings, nested objects and the 101-byte value.
  // If nothing fits, or the item is not an object, the key text is the preview, with its members
  // sorted and control characters escaped while é stays as it is.
  const Case cases[] = {
      {R"({"name":"","title":7,"email":"Ann"})", "1", "Ann"},
      {R"({"name":")" + long_name + R"("})", "1", long_name},
      {R"({"id":"i","email":"e"})", "1", "e"},
      {R"({"b":"beta","a":"alpha"})", "1", "alpha"},
      {R"({"a":")" + s101 + R"(","c":"short"})", "1", "short"},
      {R"({"a":"","b":{"name":"x"},"c":"c"})", "1", "c"},
      {R"({"only":5})", R"({"k":1})", R"({"k":1})"},
      {"null", R"({"sortKey":null,"partitionKey":"p"})", R"({"partitionKey":"p","sortKey":null})"},
      {R"(["not","an","object"])", R"("k")", R"("k")"},
      {R"({"name":"x"})", R"({"n":1.5,"t":"a\nb\u0001é"})", "x"},
      {"1", R"({"n":1.5,"t":"a\nb\u0001é"})", "{\"n\":1.5,\"t\":\"a\\nb\\u0001é\"}"},
  };
  for (const auto& c : cases) {
    Json key = Json::parse(c.key);
    EXPECT_EQ(make_preview(Json::parse(c.item), document_key_text(key)), c.preview) << c.item;
  }
}

TEST(RecentDocumentsState, LongKeyTextsAreCutToValidUtf8WithinOneHundredBytes) {
  // An ASCII key text of 150 bytes: 97 bytes and "...".
  Json key = std::string(148, 'k');  // plus the two quotation marks
  const std::string key_text = document_key_text(key);
  ASSERT_EQ(key_text.size(), 150u);
  // The limit of 100 bytes includes the three dots, which leaves 97 for the key text. The opening
  // quotation mark counts among them; the closing one is cut off.
  EXPECT_EQ(make_preview(Json(nullptr), key_text), key_text.substr(0, 97) + "...");

  // A two-byte character across byte 97 is left out whole; a four-byte one too.
  for (const std::string ch : {"é", "😀"}) {
    // `lead` is the number of bytes before the character, the quotation mark included. With the
    // two-byte é, lead 95 fills bytes 95 and 96 and just fits; lead 96 would be split by a cut
    // after 97 bytes, so only 96 remain. At 97 the character lies wholly behind the cut.
    for (size_t lead = 90; lead <= 97; ++lead) {
      std::string s(lead - 1, 'a');  // after the opening quotation mark
      s += ch;
      s += std::string(60, 'z');
      const std::string t = document_key_text(Json(s));
      const std::string p = make_preview(Json::object(), t);
      EXPECT_LE(p.size(), 100u);
      EXPECT_EQ(p.substr(p.size() - 3), "...");
      const std::string body = p.substr(0, p.size() - 3);
      EXPECT_EQ(t.compare(0, body.size(), body), 0);
      // The body lacks its closing quotation mark, so the text is wrapped anew and parsed without
      // exceptions; half a character would make the parse fail.
      EXPECT_FALSE(Json::parse("\"" + body.substr(1) + "\"", nullptr, false).is_discarded())
          << "not valid UTF-8 at lead " << lead;
      // Backing off to a character boundary costs at most one byte less than the character: at
      // least 96 bytes stay for é and 94 for the four-byte one.
      EXPECT_GE(body.size(), 97u - ch.size() + 1);
    }
  }
}

TEST(RecentDocumentsState, TheCapKeepsTheFiftyMostRecentAndBreaksTiesByKeyText) {
  Json s = default_profile_state();
  // Keys 100 to 150 get times 1000 to 1050, so the 51st add pushes out key 100, the oldest.
  for (int i = 0; i < 51; ++i) s = add(s, "T", std::to_string(100 + i), "null", 1000 + i);
  auto docs = get_recent_documents_from_state(s, "T");
  ASSERT_EQ(docs.size(), 50u);
  EXPECT_EQ(json_text(docs.front().key), "150");
  EXPECT_EQ(json_text(docs.back().key), "101");
  EXPECT_FALSE(s["recentDocuments"]["T"].contains("100"));

  // All in one second: the key text that sorts last goes.
  Json tie = default_profile_state();
  // Fills the table to exactly 50 with keys k100 to k149. The next add makes 51 with equal times,
  // so only the key text decides: "a" sorts first and stays, "k149" sorts last and goes.
  for (int i = 0; i < 50; ++i) tie = add(tie, "T", "\"k" + std::to_string(100 + i) + "\"", "null", 5);
  tie = add(tie, "T", R"("a")", "null", 5);
  EXPECT_EQ(tie["recentDocuments"]["T"].size(), 50u);
  EXPECT_TRUE(tie["recentDocuments"]["T"].contains(R"("a")"));
  EXPECT_FALSE(tie["recentDocuments"]["T"].contains(R"("k149")"));
  EXPECT_TRUE(tie["recentDocuments"]["T"].contains(R"("k148")"));
}

TEST(RecentDocumentsState, ListingOrderAndInvalidEntries) {
  // Entries a, b and c are readable: a preview may be absent, extra members are ignored, and an
  // array of four values counts. The other six each break one rule: d is a bare string, e has a
  // fractional time, f a count one above the int32 maximum, g a numeric preview, h no key, and i
  // only three values.
  Json s = Json::parse(R"({"recentDocuments":{"T":{
      "\"a\"":{"key":"a","lastAccessed":10,"accessCount":1},
      "\"b\"":{"key":"b","preview":"B","lastAccessed":30,"accessCount":4,"extra":1},
      "\"c\"":["c","C",20,2],
      "\"d\"":"x",
      "\"e\"":{"key":"e","lastAccessed":1.5,"accessCount":1},
      "\"f\"":{"key":"f","lastAccessed":1,"accessCount":2147483648},
      "\"g\"":{"key":"g","preview":3,"lastAccessed":1,"accessCount":1},
      "\"h\"":{"lastAccessed":1,"accessCount":1},
      "\"i\"":["i",null,20]
  }}})");
  EXPECT_EQ(listing(s, "T"),
            R"([{"key":"b","preview":"B","lastAccessed":30,"accessCount":4},)"
            R"({"key":"c","preview":"C","lastAccessed":20,"accessCount":2},)"
            R"({"key":"a","preview":null,"lastAccessed":10,"accessCount":1}])");
  EXPECT_EQ(listing(s, "other"), "[]");
  // Listing a state or container of the wrong type gives an empty list, not an error.
  EXPECT_EQ(listing(Json(5), "T"), "[]");
  EXPECT_EQ(listing(Json::parse(R"({"recentDocuments":[1]})"), "T"), "[]");

  // An add over an invalid entry (or the array form) starts a new record.
  Json r = add(s, "T", R"("d")", "null", 40);
  EXPECT_EQ(json_text(r["recentDocuments"]["T"]["\"d\""]),
            R"({"accessCount":1,"key":"d","lastAccessed":40,"preview":"\"d\""})");
  // The listing reads the array form with count 2, yet an add does not carry that on: the count is
  // 1, not 3.
  r = add(s, "T", R"("c")", "null", 40);
  EXPECT_EQ(r["recentDocuments"]["T"]["\"c\""]["accessCount"], 1);
  // The invalid entries stay until the cap drops them.
  EXPECT_EQ(r["recentDocuments"]["T"]["\"d\""], "x");
  // 9 members; the 42nd add makes 51, and the cap keeps the 45 valid records of them.
  for (int i = 0; i < 45; ++i) r = add(r, "T", std::to_string(i), "null", 50);
  // Of the 9 members 3 are valid and 6 are not. After 42 adds the cap leaves 3 + 42 = 45, and the
  // last three adds bring the table to 48 without reaching the cap again.
  EXPECT_EQ(r["recentDocuments"]["T"].size(), 48u);
  EXPECT_FALSE(r["recentDocuments"]["T"].contains("\"d\""));
  EXPECT_FALSE(r["recentDocuments"]["T"].contains("\"e\""));
}

TEST(RecentDocumentsState, ACountAtItsCeilingStaysThere) {
  // The stored count is the int32 maximum, so one more step would overflow the field.
  Json s = Json::parse(R"({"recentDocuments":{"T":{"1":{"key":1,"lastAccessed":1,"accessCount":2147483647}}}})");
  s = add(s, "T", "1", "null", 2);
  EXPECT_EQ(s["recentDocuments"]["T"]["1"]["accessCount"], 2147483647);
}

TEST(RecentDocumentsState, MalformedContainersAreReplacedOnAdd) {
  // Only the malformed container is replaced; the unrelated member `x` survives, as does table U
  // below.
  Json s = add(Json::parse(R"({"recentDocuments":[1],"x":1})"), "T", "1", "null", 3);
  EXPECT_EQ(json_text(s), R"({"recentDocuments":{"T":{"1":{"accessCount":1,"key":1,"lastAccessed":3,"preview":"1"}}},"x":1})");
  s = add(Json::parse(R"({"recentDocuments":{"T":"x","U":{}}})"), "T", "1", "null", 3);
  EXPECT_EQ(json_text(s["recentDocuments"]["U"]), "{}");
  EXPECT_EQ(s["recentDocuments"]["T"].size(), 1u);
}

TEST(RecentDocumentsState, RemoveAndClear) {
  Json s = add(default_profile_state(), "T", "1", "null", 1);
  s = add(s, "U", "2", "null", 1);
  auto removed = remove_recent_document_from_state(s, "T", Json(1));
  ASSERT_TRUE(removed.ok());
  // Removing the last record leaves the table as an empty object, whereas clearing the table drops
  // its member altogether.
  EXPECT_EQ(json_text((*removed)["recentDocuments"]["T"]), "{}");
  EXPECT_EQ((*removed)["recentDocuments"]["U"].size(), 1u);

  auto one = clear_recent_documents_from_state(s, std::string("T"));
  EXPECT_EQ(json_text((*one)["recentDocuments"]), R"({"U":{"2":{"accessCount":1,"key":2,"lastAccessed":1,"preview":"2"}}})");
  auto all = clear_recent_documents_from_state(s, std::nullopt);
  EXPECT_EQ(json_text((*all)["recentDocuments"]), "{}");

  // Malformed containers are left as they are.
  for (const char* stored : {R"({"recentDocuments":[1]})", R"({"recentDocuments":{"T":"x"}})"}) {
    Json m = Json::parse(stored);
    EXPECT_EQ(*remove_recent_document_from_state(m, "T", Json(1)), m);
  }
  EXPECT_EQ(*clear_recent_documents_from_state(Json::parse(R"({"recentDocuments":7})"), std::nullopt),
            Json::parse(R"({"recentDocuments":7})"));

  // Unlike a malformed container inside the state, a state that is itself no object is refused by
  // add, remove and clear alike.
  for (const Json& bad : {Json(5), Json("s"), Json::array()}) {
    EXPECT_EQ(add_recent_document_to_state(bad, "T", 1, nullptr, 1).error(), kInvalidProfileState);
    EXPECT_EQ(remove_recent_document_from_state(bad, "T", 1).error(), kInvalidProfileState);
    EXPECT_EQ(clear_recent_documents_from_state(bad, std::nullopt).error(), kInvalidProfileState);
  }
}

class RecentDocumentsCommands : public testing::StoreTest {};

TEST_F(RecentDocumentsCommands, AddListRemoveClearThroughTheCommands) {
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  EXPECT_EQ(ok("add_recent_document",
               R"({"profile":"p","tableName":"T","documentKey":{"partitionKey":"a","sortKey":null},)"
               R"("item":{"title":"Hello"}})"),
            "null");
  auto list = Json::parse(ok("get_recent_documents", R"({"profile":"p","tableName":"T"})"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["accessCount"], 1);
  EXPECT_EQ(list[0]["preview"], "Hello");
  EXPECT_GE(list[0]["lastAccessed"].get<int64_t>(), before);
  // The command takes its own time in whole seconds, so the check allows a window of five seconds
  // after `before`.
  EXPECT_LE(list[0]["lastAccessed"].get<int64_t>(), before + 5);

  ok("remove_recent_document",
     R"({"profile":"p","tableName":"T","documentKey":{"sortKey":null,"partitionKey":"a"}})");
  EXPECT_EQ(ok("get_recent_documents", R"({"profile":"p","tableName":"T"})"), "[]");
  // The write saves the whole profile state, so the default members appear beside the emptied
  // table.
  EXPECT_EQ(file_member("profiles"),
            R"({"p":{"columnPreferences":{},"columnSets":{},"pendingDocuments":[],)"
            R"("recentDocuments":{"T":{}},"recentTables":[]}})");

  // On a profile without stored state, clear stores the defaults.
  ok("clear_recent_documents", R"({"profile":"fresh","tableName":null})");
  EXPECT_EQ(common::json::to_string(file_json()["profiles"]["fresh"]), common::json::to_string(default_profile_state()));

  // A missing item is an argument error, while an explicit null is accepted and makes the preview
  // fall back to the key text.
  EXPECT_EQ(err("add_recent_document", R"({"profile":"p","tableName":"T","documentKey":1})"),
            "invalid args `item` for command `add_recent_document`: command add_recent_document "
            "missing required key item");
  // null is a document key like any other.
  EXPECT_EQ(ok("add_recent_document", R"({"profile":"p","tableName":"T","documentKey":null,"item":null})"), "null");
  EXPECT_EQ(Json::parse(ok("get_recent_documents", R"({"profile":"p","tableName":"T"})"))[0]["preview"], "null");
}

}  // namespace
}  // namespace quorvane::commands::storage
