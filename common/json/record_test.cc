#include <cstdlib>
#include "common/json/record.h"
#include "common/encoding/utf8.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace common::json {
namespace {

enum class KeyType { HASH, RANGE };
constexpr std::array<std::string_view, 2> json_enum_names(KeyType) { return {"HASH", "RANGE"}; }

enum class Color { Red, Green, Blue };
constexpr std::array<std::string_view, 3> json_enum_names(Color) { return {"Red", "Green", "Blue"}; }

struct Simple {
  std::string table_name;
  std::optional<uint32_t> limit;
  std::optional<bool> flag;
  std::optional<std::vector<std::string>> names;
  usize size = 0;
  std::optional<KeyType> kind;
  std::optional<Color> color;
  std::optional<int64_t> delta;
  std::optional<double> ratio;

  static constexpr std::string_view json_name = "Simple";
  static constexpr auto json_fields() {
    return common::json::fields(field("TableName", &Simple::table_name), field("Limit", &Simple::limit),
                           field("Flag", &Simple::flag), field("Names", &Simple::names),
                           field("Size", &Simple::size).or_default(),
                           field("Kind", &Simple::kind).with_alias("kind"),
                           field("Color", &Simple::color), field("Delta", &Simple::delta),
                           field("Ratio", &Simple::ratio));
  }
};

struct Nested {
  std::optional<Simple> inner;
  std::optional<Value> any;
  std::optional<std::map<std::string, int32_t>> counts;

  static constexpr std::string_view json_name = "Nested";
  static constexpr auto json_fields() {
    return common::json::fields(field("Inner", &Nested::inner), field("Any", &Nested::any),
                           field("Counts", &Nested::counts));
  }
};

template <class T>
std::string outcome(std::string_view text) {
  auto r = from_str<T>(text);
  return r ? std::string("ok") : r.error().to_string();
}

std::string nest(int depth, std::string_view inner) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "[";
  s += inner;
  for (int i = 0; i < depth; ++i) s += "]";
  return s;
}

struct Case {
  std::string input;
  std::string expected;
};

// Inputs and serde_json's own answers for them, kept as data: testdata/check_with_serde.sh
// recomputes the answers with the real library for the same record shape. One answer is
// ours on purpose: floats in texts use the shortest round-trip form of current serde_json.
TEST(JsonRecord, TextsAndPositionsMatchSerde) {
  std::ifstream in(std::string(std::getenv("QUORVANE_SOURCE_DIR") ? std::getenv("QUORVANE_SOURCE_DIR") : ".") + "/common/json/testdata/record_cases.json");
  std::stringstream buf;
  buf << in.rdbuf();
  auto cases = parse(buf.str());
  ASSERT_TRUE(cases.ok()) << cases.error().to_string();
  ASSERT_GE(cases->size(), 50u);
  for (const auto& c : *cases) {
    const std::string& input = c["input"].get_ref<const std::string&>();
    std::string got;
    if (c["record"] == "Simple") {
      got = outcome<Simple>(input);
    } else {
      auto r = parse(input);
      got = r ? std::string("ok") : r.error().to_string();
    }
    EXPECT_EQ(got, c["expected"].get<std::string>()) << input;
  }
}

TEST(JsonRecord, NestingLimit) {
  // 127 open levels read; the 128th fails, also inside a record member.
  EXPECT_TRUE(parse(nest(127, "1")).ok());
  EXPECT_EQ(parse(nest(128, "1")).error().to_string(), "recursion limit exceeded at line 1 column 128");
  std::string at_limit = R"({"Any":)" + nest(126, "1") + "}";
  EXPECT_EQ(outcome<Nested>(at_limit), "ok");
  std::string past = R"({"Any":)" + nest(127, "1") + "}";
  EXPECT_EQ(outcome<Nested>(past), "recursion limit exceeded at line 1 column 134");
  // Skipped values of unknown members are not limited, and never recurse.
  std::string skipped = R"({"Other":)" + nest(100000, "1") + "}";
  EXPECT_EQ(outcome<Nested>(skipped), "ok");
}

TEST(JsonRecord, NestedRecordsAndMaps) {
  auto r = from_str<Nested>(R"({"Inner":{"TableName":"x","Limit":3},"Counts":{"b":2,"a":1,"b":5},"Any":[1,-2,1.5,"s",null,{"k":true}]})");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r->inner->table_name, "x");
  EXPECT_EQ(*r->inner->limit, 3u);
  EXPECT_EQ(r->counts->at("b"), 5);  // a repeated map key: the later entry wins
  EXPECT_EQ(to_string(*r->any), R"([1,-2,1.5,"s",null,{"k":true}])");
  EXPECT_EQ(outcome<Nested>(R"({"Inner":{}})"), "missing field `TableName` at line 1 column 11");
  EXPECT_EQ(outcome<Nested>(R"({"Counts":[]})"), "invalid type: sequence, expected a map at line 1 column 10");
}

TEST(JsonRecord, FromValueUsesTheSameTextsWithoutPositions) {
  const std::vector<Case> cases = {
      {R"({})", "missing field `TableName`"},
      {R"({"TableName":7})", "invalid type: integer `7`, expected a string"},
      {R"({"TableName":"t","Limit":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"TableName":"t","Kind":"hash"})", "unknown variant `hash`, expected `HASH` or `RANGE`"},
      {R"(["t"])", "invalid length 1, expected struct Simple with 9 elements"},
      {R"(["t",1,true,["a"],3,"HASH","Red",-1,0.5,9])", "invalid length 10, expected fewer elements in array"},
      {R"("t")", "invalid type: string \"t\", expected struct Simple"},
      // Members are visited in byte order, so "Flag" fails before "TableName".
      {R"({"TableName":1,"Flag":"x"})", "invalid type: string \"x\", expected a boolean"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.input);
    ASSERT_TRUE(v.ok());
    auto r = from_value<Simple>(*v);
    EXPECT_EQ(r ? std::string("ok") : r.error().to_string(), c.expected) << c.input;
  }
}

TEST(JsonRecord, WritesMembersInDeclarationOrderLeavingAbsentOnesOut) {
  Simple s;
  s.table_name = "t\"1";
  s.ratio = 1.0;
  s.kind = KeyType::RANGE;
  EXPECT_EQ(to_string(s), R"({"TableName":"t\"1","Size":0,"Kind":"RANGE","Ratio":1.0})");
  auto back = from_str<Simple>(to_string(s));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->table_name, "t\"1");
}

// A record with a catch-all member, a none written as null and members left out when empty.
struct Open {
  std::string id;
  std::optional<std::string> index;
  std::string note;
  std::vector<int32_t> tags;
  Extra extra;

  static constexpr std::string_view json_name = "Open";
  static constexpr auto json_fields() {
    return common::json::fields(field("id", &Open::id), field("index", &Open::index).write_null(),
                           field("note", &Open::note).or_default().skip_if_empty(),
                           field("tags", &Open::tags).or_default().skip_if_empty(), rest(&Open::extra));
  }
};

TEST(JsonRecord, CatchAllMemberKeepsUnknownMembersThroughEveryPass) {
  const std::string text = R"({"zeta":{"a":[1,2.5]},"id":"q","ui":true,"":null,"tags":[3]})";
  auto from_text = from_str<Open>(text);
  ASSERT_TRUE(from_text.ok()) << from_text.error().to_string();
  auto parsed = parse(text);
  ASSERT_TRUE(parsed.ok());
  auto from_tree = from_value<Open>(*parsed);
  ASSERT_TRUE(from_tree.ok()) << from_tree.error().to_string();
  for (const Open& o : {*from_text, *from_tree}) {
    // Declared members first, in order; the caught ones after them, in byte order.
    EXPECT_EQ(to_string(o), R"({"id":"q","index":null,"tags":[3],"":null,"ui":true,"zeta":{"a":[1,2.5]}})");
    auto again = from_str<Open>(to_string(o));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(to_string(*again), to_string(o));
  }
  EXPECT_EQ(from_text->extra.size(), 3u);
  // Known members keep their rules; an array is not such a record.
  EXPECT_EQ(outcome<Open>(R"({"ui":1})"), "missing field `id` at line 1 column 8");
  EXPECT_EQ(outcome<Open>(R"({"id":"a","id":"b"})"), "duplicate field `id` at line 1 column 14");
  EXPECT_EQ(outcome<Open>(R"(["q"])"), "invalid type: sequence, expected struct Open at line 1 column 0");
  EXPECT_EQ(from_value<Open>(Value::array({"q"})).error().to_string(),
            "invalid type: sequence, expected struct Open");
  Open filled;
  filled.id = "x";
  filled.index = "i";
  filled.note = "n";
  EXPECT_EQ(to_string(filled), R"({"id":"x","index":"i","note":"n"})");
  EXPECT_EQ(to_ordered_value(filled).dump(), R"({"id":"x","index":"i","note":"n"})");
}

// A record wider than the members the reader tracks on its stack: duplicates and missing
// members are still found past that, and the array form still counts every member.
#define QV_WIDE_TEN(X, p) X(p##0) X(p##1) X(p##2) X(p##3) X(p##4) X(p##5) X(p##6) X(p##7) X(p##8) X(p##9)
#define QV_WIDE_ALL(X) QV_WIDE_TEN(X, 0) QV_WIDE_TEN(X, 1) QV_WIDE_TEN(X, 2) QV_WIDE_TEN(X, 3) \
  QV_WIDE_TEN(X, 4) QV_WIDE_TEN(X, 5) QV_WIDE_TEN(X, 6)
#define QV_WIDE_MEMBER(i) std::optional<int32_t> m##i;
#define QV_WIDE_FIELD(i) field("m" #i, &Wide::m##i),
struct Wide {
  QV_WIDE_ALL(QV_WIDE_MEMBER)
  std::string last;

  static constexpr std::string_view json_name = "Wide";
  static constexpr auto json_fields() { return common::json::fields(QV_WIDE_ALL(QV_WIDE_FIELD) field("last", &Wide::last)); }
};

TEST(JsonRecord, WideRecordsKeepEveryRule) {
  auto r = from_str<Wide>(R"({"m69":1,"m00":2,"last":"x","m65":null})");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(*r->m69, 1);
  EXPECT_EQ(*r->m00, 2);
  EXPECT_FALSE(r->m65.has_value());
  EXPECT_EQ(to_string(*r), R"({"m00":2,"m69":1,"last":"x"})");
  EXPECT_EQ(outcome<Wide>(R"({"m66":1,"last":"x","m66":2})"), "duplicate field `m66` at line 1 column 25");
  EXPECT_EQ(outcome<Wide>(R"({"m68":1})"), "missing field `last` at line 1 column 9");
  EXPECT_EQ(outcome<Wide>(R"([1,2])"), "invalid length 2, expected struct Wide with 71 elements at line 1 column 5");
}

// A group of members declared once in a base and joined into a record's list between its
// own: reading (object and array form), missing members and writing follow the joined order.
struct SharedGroup {
  std::optional<std::string> left;
  std::string right;

  static constexpr auto group_fields() {
    return common::json::fields(field("Left", &SharedGroup::left), field("Right", &SharedGroup::right));
  }
};
struct Joined : SharedGroup {
  std::string first;
  std::optional<int32_t> last;

  static constexpr std::string_view json_name = "Joined";
  static constexpr auto json_fields() {
    return join_fields(field("First", &Joined::first), group_fields(), fields(field("Last", &Joined::last)));
  }
};

TEST(JsonRecord, JoinedMemberGroupsKeepTheJoinedOrder) {
  auto r = from_str<Joined>(R"({"Last":3,"Right":"r","First":"f","Left":"l"})");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(to_string(*r), R"({"First":"f","Left":"l","Right":"r","Last":3})");
  auto array = from_str<Joined>(R"(["f",null,"r",4])");
  ASSERT_TRUE(array.ok()) << array.error().to_string();
  EXPECT_EQ(to_string(*array), R"({"First":"f","Right":"r","Last":4})");
  EXPECT_EQ(outcome<Joined>(R"({"First":"f"})"), "missing field `Right` at line 1 column 13");
  EXPECT_EQ(outcome<Joined>(R"({"Right":"r"})"), "missing field `First` at line 1 column 13");
  EXPECT_EQ(outcome<Joined>(R"(["f"])"), "invalid length 1, expected struct Joined with 4 elements at line 1 column 5");
}

TEST(JsonText, StringsEndAndStopWhereverTheyFallInAWord) {
  // Plain runs of string text are scanned a word at a time: a quote, an escape, a control
  // character or a multi-byte character is found at every offset within a word.
  for (size_t pad = 0; pad < 20; ++pad) {
    const std::string run(pad, 'a');
    struct Case {
      std::string text;   // the string's contents between the quotes
      std::string value;  // what it reads as ("!" + the failure's start when it fails)
    };
    for (const Case& c : std::vector<Case>{
             {run, run},
             {run + "\\n" + run, run + "\n" + run},
             {run + "\\\"" + run, run + "\"" + run},
             {run + "\x7f~" + run, run + "\x7f~" + run},
             {run + "\xc3\xa9" + run, run + "\xc3\xa9" + run},
             {run + "\xf0\x9f\x98\x80" + run, run + "\xf0\x9f\x98\x80" + run},
             {run + "\x01" + run, "!control character"},
             {run + "\x1f" + run, "!control character"},
             {run + "\t", "!control character"},
             {run + "\xc3" + run, "!invalid unicode code point"},
             {run + "\xff", "!invalid unicode code point"},
         }) {
      auto r = from_str<std::string>("\"" + c.text + "\"");
      const std::string got = r ? *r : "!" + r.error().to_string();
      EXPECT_EQ(got.substr(0, c.value.size()), c.value) << "pad " << pad << ": " << c.text;
      EXPECT_EQ(common::encoding::is_valid_utf8(c.text), c.value != "!invalid unicode code point")
          << "pad " << pad << ": " << c.text;
    }
  }
}

TEST(JsonWriter, FloatsAsSerdeWritesThem) {
  const std::vector<std::pair<double, std::string>> cases = {
      {1.0, "1.0"},       {0.0, "0.0"},         {-0.0, "-0.0"},     {1.5, "1.5"},
      {1e16, "1e16"},     {1e15, "1000000000000000.0"},             {1.5e-7, "1.5e-7"},
      {0.0001, "0.0001"}, {0.00001, "0.00001"}, {0.000001, "1e-6"},    {123.456, "123.456"}, {-2.5e20, "-2.5e20"},
      {1.7976931348623157e308, "1.7976931348623157e308"},           {5e-324, "5e-324"},
      {0.1, "0.1"},       {12345678901234567.0, "1.2345678901234568e16"},
  };
  for (const auto& [d, text] : cases) {
    std::string out;
    write_f64(out, d);
    EXPECT_EQ(out, text);
  }
}

TEST(JsonWriter, StringsEscapeOnlyWhatJsonRequires) {
  std::string out;
  write_string(out, "a\"b\\c\n\t\r\b\f\x01\x1f\x7f/é€😀");
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\t\\r\\b\\f\\u0001\\u001f\x7f/é€😀\"");
}

// Names read as views give the names, and the failures at the same places, that names read
// as strings give: plain, escaped (then the view is of a buffer that the next name reuses),
// invalid UTF-8, control characters and cut-off texts.
TEST(TextReader, NameViewsReadAsNames) {
  auto names = [](std::string_view text, bool views) {
    TextReader r(text);
    std::string out;
    auto st = r.read_map("a map", [&](TextReader::MapAccess& map) -> JStatus {
      for (;;) {
        std::optional<std::string> name;
        if (views) {
          auto key = map.next_key_view();
          if (!key) return Err{std::move(key).error()};
          if (*key) name = std::string(**key);
        } else {
          auto key = map.next_key();
          if (!key) return Err{std::move(key).error()};
          name = *key;
        }
        if (!name) return {};
        out += "[" + *name + "]";
        if (auto st = map.skip_value(); !st) return st;
      }
    });
    return st ? out : out + " " + st.error().to_string();
  };
  for (std::string_view text : {R"({"a":1,"bb":{"c":2},"d\u00e9":3,"e\"f":[4]})", R"({"plain name long enough":1})",
                                "{\"a\xff\":1}", "{\"a\x01\":1}", R"({"a":1,"b)", R"({"\ud800":1})", R"({})",
                                R"({"x\ny":1,"z":2})", R"({"a" 1})"}) {
    EXPECT_EQ(names(text, true), names(text, false)) << text;
  }
}

// The writer skips plain text eight bytes at a time: every byte value, at every place of a
// text longer than a few words, is escaped as a byte-by-byte writer escapes it.
TEST(JsonWriter, EveryByteAtEveryPlaceEscapesAlike) {
  auto one_by_one = [](std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
    }
    return out + "\"";
  };
  const std::string plain = "abcdefghijklmnopqrstuvwxy";
  for (std::size_t at = 0; at < plain.size(); ++at) {
    for (int c = 0; c < 256; ++c) {
      std::string s = plain;
      s[at] = static_cast<char>(c);
      std::string out;
      write_string(out, s);
      ASSERT_EQ(out, one_by_one(s)) << at << " " << c;
    }
  }
}

TEST(JsonWriter, PrettyUsesTwoSpaces) {
  auto v = parse(R"({"b":[1,{}],"a":{"x":[]}})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(to_string_pretty(*v), "{\n  \"a\": {\n    \"x\": []\n  },\n  \"b\": [\n    1,\n    {}\n  ]\n}");
}

TEST(JsonWriter, RoundTripOfALargeMixedDocument) {
  std::string doc = "{";
  for (int i = 1; i <= 2000; ++i) {
    if (i > 1) doc += ",";
    doc += "\"k" + std::to_string(100000 + i) + "\":[" + std::to_string(i) + ",-" + std::to_string(i) +
           ",1.25,\"s\\n\\u0001é\",true,false,null,{\"m\":-9223372036854775808,\"n\":18446744073709551615}]";
  }
  doc += "}";
  auto v = parse(doc);
  ASSERT_TRUE(v.ok()) << v.error().to_string();
  EXPECT_EQ(to_string(*v), doc);
}

}  // namespace
}  // namespace common::json
