/*
 * Pins down the exact results of reading, writing, comparing, sizing and printing attribute values
 * and items. The small helpers turn a JSON text into a value or a failure text, and most tests
 * compare that with a literal. Two kinds of check go further: texts read directly must agree with
 * the same texts read through a parsed tree, and texts accepted by the item size scan must survive
 * a read and a write byte for byte. The scan is also run over seeded random items and their
 * damaged texts. The tests share no state, so they can run in any order.
 */
#include "engine/types/attribute_value.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace tessaloy::types {
namespace {

using AV = AttributeValue;

// A text that unexpectedly reads gives "<ok>", which matches no expected message, so the
// comparison fails and shows what happened instead of asking a successful result for its error.
std::string read_error(std::string_view json) {
  auto r = attribute_value_from_json_text(json);
  return r ? "<ok>" : r.error();
}

// The check is non-fatal because a function returning a value cannot use ASSERT. After a failed
// read the caller gets the default NULL holding true, and the test goes on with its remaining
// lines.
AV read(std::string_view json) {
  auto r = attribute_value_from_json_text(json);
  EXPECT_TRUE(r) << json << ": " << (r ? "" : r.error());
  return r ? *r : AV();
}

TEST(AttributeValueJson, ReaderFailureTexts) {
  // This text carries the validation marker while the one for an object with no known kind does
  // not. The difference is part of what is tested, as it decides which fault the typed reader
  // reports below.
  const std::string many =
      "VALIDATION:Supplied AttributeValue has more than one datatypes set, must contain exactly one of the "
      "supported datatypes";
  const std::string not_numeric = "VALIDATION:The parameter cannot be converted to a numeric value";
  const std::string none = "Supplied AttributeValue is empty, must contain exactly one of the supported datatypes";
  // The kind a failure carries, the number rules' and the one-type rule's refusals included.
  struct Case {
    // The error is the whole message, marker included; the kind is the finer cause that the typed
    // error carries beside it.
    std::string json;
    std::string error;
    ReadFault kind = ReadFault::kNone;
  };
  // Several rows fix which failure wins when a value has more than one. A bad number beats the
  // refusal of two kinds, so S "a" with N "x" reports x. With bad numbers in both N and NS, the
  // one in N is reported though NS comes first in the text. Map members are visited in name order,
  // because the parsed tree sorts them: "a" fails before "b" is looked at. In "AR==" the R stands
  // for 17, binary 010001, and its low four bits lie outside the single decoded byte, so they must
  // be zero.
  for (const Case& c : std::vector<Case>{
           {R"({})", "empty AttributeValue object", ReadFault::kEmptyObject},
           {R"("x")", "empty AttributeValue object", ReadFault::kEmptyObject},
           {R"([])", "empty AttributeValue object", ReadFault::kEmptyObject},
           {R"({"Foo":1})", none, ReadFault::kNoType},
           {R"({"s":"x"})", none, ReadFault::kNoType},
           {R"({"S":"a","N":"1"})", many, ReadFault::kManyTypes},
           {R"({"S":"a","N":"x"})", not_numeric + ": x", ReadFault::kBadNumber},
           {R"({"NS":["1","y"],"N":"x"})", not_numeric + ": x", ReadFault::kBadNumber},
           {R"({"NS":["1","y"],"S":"a"})", not_numeric + ": y", ReadFault::kBadNumber},
           {R"({"N":"5+"})", not_numeric + ": 5+", ReadFault::kBadNumber},
           {R"({"N":"1e126"})",
            "VALIDATION:Number overflow. Attempting to store a number with magnitude larger than supported range",
            ReadFault::kBadNumber},
           {R"({"N":"123456789012345678901234567890123456789"})",
            "VALIDATION:Attempting to store more than 38 significant digits in a Number", ReadFault::kBadNumber},
           {R"({"N":""})", not_numeric, ReadFault::kBadNumber},
           {R"({"S":1})", "expected string for S", ReadFault::kNotText},
           {R"({"N":5})", "expected string for N", ReadFault::kNotText},
           {R"({"B":true})", "expected string for B", ReadFault::kNotText},
           {R"({"BOOL":"true"})", "expected boolean for BOOL", ReadFault::kWrongShape},
           {R"({"SS":"a"})", "expected array for SS", ReadFault::kWrongShape},
           {R"({"NS":{}})", "expected array for NS", ReadFault::kWrongShape},
           {R"({"BS":null})", "expected array for BS", ReadFault::kWrongShape},
           {R"({"L":{}})", "expected array for L", ReadFault::kWrongShape},
           {R"({"M":[]})", "expected object for M", ReadFault::kWrongShape},
           {R"({"SS":["a",1]})", "expected string in SS", ReadFault::kWrongShape},
           {R"({"NS":["1",2]})", "expected string in NS", ReadFault::kWrongShape},
           {R"({"BS":["AQ==",2]})", "expected string in BS", ReadFault::kWrongShape},
           {R"({"M":{"a":"x"}})", "empty AttributeValue object", ReadFault::kEmptyObject},
           {R"({"L":[{"S":"a"},{"N":"q"}]})", not_numeric + ": q", ReadFault::kBadNumber},
           {R"({"M":{"b":{"Foo":1},"a":{"S":2}}})", "expected string for S", ReadFault::kNotText},
           {R"({"B":"AQ="})", "invalid base64: Invalid padding", ReadFault::kBadBase64},
           {R"({"B":"A"})", "invalid base64: Invalid input length: 1", ReadFault::kBadBase64},
           {R"({"B":"AQ*="})", "invalid base64: Invalid symbol 42, offset 2.", ReadFault::kBadBase64},
           {R"({"B":"AR=="})", "invalid base64: Invalid last symbol 82, offset 1.", ReadFault::kBadBase64},
           {R"({"BS":["AQ==","A Q="]})", "invalid base64: Invalid symbol 32, offset 1.", ReadFault::kBadBase64},
       }) {
    // A value that is the whole text gets its message without a position, so the same string can
    // be expected here and from the typed reader below.
    EXPECT_EQ(read_error(c.json), c.error) << c.json;
    // The parse throws on malformed JSON, so every row must be well-formed text whose fault lies
    // in its shape or content.
    auto typed = read_attribute_value(nlohmann::json::parse(c.json));
    // Fatal, since the lines after it take the error out of the result.
    ASSERT_FALSE(typed) << c.json;
    // Refusals are validation failures; the value's shape faults are the reader's own.
    const bool refusal = c.kind == ReadFault::kManyTypes || c.kind == ReadFault::kBadNumber;
    EXPECT_EQ(typed.error().fault(), refusal ? common::json::Fault::Validation : common::json::Fault::Other)
        << c.json;
    // The general fault only separates validation from the rest; the reader's own code, cast back
    // to its enum, tells the causes apart.
    EXPECT_EQ(static_cast<ReadFault>(typed.error().own()), c.kind) << c.json;
    EXPECT_EQ(typed.error().to_string(), c.error) << c.json;
  }
}

// Covers the lenient side of reading as well. An unknown member beside a kind is ignored, number
// text keeps its surrounding spaces, an empty set is accepted, and 1 and 1.0 both stay in a number
// set although they are equal as numbers.
TEST(AttributeValueJson, ReadsEachKind) {
  EXPECT_EQ(read(R"({"S":"x","Foo":1})"), AV::s("x"));
  EXPECT_EQ(read(R"({"N":" 7 "})").text(), " 7 ");
  EXPECT_EQ(read(R"({"B":"AQI="})"), AV::b("\x01\x02"));
  EXPECT_EQ(read(R"({"B":""})"), AV::b(""));
  EXPECT_EQ(read(R"({"BOOL":false})"), AV::boolean(false));
  EXPECT_EQ(read(R"({"NULL":true})"), AV::null(true));
  // A NULL member takes something other than a boolean and reads it as false, whereas BOOL refuses
  // a non-boolean.
  EXPECT_EQ(read(R"({"NULL":"yes"})"), AV::null(false));
  EXPECT_EQ(read(R"({"NULL":false})"), AV::null(false));
  EXPECT_EQ(read(R"({"SS":[]})"), AV::ss({}));
  EXPECT_EQ(read(R"({"NS":["1","1.0"]})"), AV::ns({"1", "1.0"}));
  EXPECT_EQ(read(R"({"BS":["AQ==","Ag=="]})"), AV::bs({"\x01", "\x02"}));
  EXPECT_EQ(read(R"({"L":[{"S":"a"},{"N":"2"}]})"), AV::l({AV::s("a"), AV::n("2")}));
  EXPECT_EQ(read(R"({"M":{"b":{"N":"1"},"a":{"S":"x"}}})"), AV::m({{"a", AV::s("x")}, {"b", AV::n("1")}}));
  // A kind member given twice keeps the later occurrence and counts once.
  EXPECT_EQ(read(R"({"S":"first","S":"second"})"), AV::s("second"));
}

TEST(AttributeValueJson, WritesCompactForms) {
  EXPECT_EQ(AV::s("hi").to_json(), R"({"S":"hi"})");
  EXPECT_EQ(AV::n("1.50").to_json(), R"({"N":"1.50"})");
  EXPECT_EQ(AV::null(true).to_json(), R"({"NULL":true})");
  EXPECT_EQ(AV::null(false).to_json(), R"({"NULL":false})");
  EXPECT_EQ(AV::l({AV::s("a"), AV::n("2")}).to_json(), R"({"L":[{"S":"a"},{"N":"2"}]})");
  EXPECT_EQ(AV::b("\x01\x02").to_json(), R"({"B":"AQI="})");
  EXPECT_EQ(AV::b("").to_json(), R"({"B":""})");
  EXPECT_EQ(AV::bs({"\x01", ""}).to_json(), R"({"BS":["AQ==",""]})");
  EXPECT_EQ(AV::ss({"b", "a"}).to_json(), R"({"SS":["b","a"]})");
  EXPECT_EQ(AV::s("q\"\\\n\x01\u00e9").to_json(), "{\"S\":\"q\\\"\\\\\\n\\u0001\u00e9\"}");
  // The map is built with "b" first but written with "a" first, as the item's map orders its names
  // by byte. The sets above keep the order they were given.
  EXPECT_EQ(AV::m({{"b", AV::boolean(true)}, {"a", AV::m({})}}).to_json(), R"({"M":{"a":{"M":{}},"b":{"BOOL":true}}})");
}

TEST(AttributeValueJson, DeserializeAndSerialize) {
  EXPECT_EQ(*AV::deserialize(R"({"N":"1"})"), AV::n("1"));
  // A std::string converts to both a string view and a JSON value. The call compiles and picks the
  // text overload only because the tree overload is a template limited to exactly nlohmann::json.
  EXPECT_EQ(*AV::deserialize(std::string(R"({"S":""})")), AV::s(""));
  EXPECT_EQ(AV::deserialize(nlohmann::json::parse(R"({"N":1})")).error(), "expected string for N");
  std::string out;
  AV::ss({"x"}).serialize(out);
  EXPECT_EQ(out, R"({"SS":["x"]})");
}

TEST(AttributeValueJson, ValueTreeMatchesText) {
  // The byte 0xff is not valid UTF-8, and dumping a JSON string that held it raw would throw. It
  // can pass through the tree only because bytes are stored there as base64.
  AV v = AV::m({{"z", AV::bs({"\xff"})}, {"a", AV::l({AV::null(), AV::ns({"1"})})}});
  // Equal texts need equal member order: the library sorts object keys, and an item's map is
  // sorted the same way.
  EXPECT_EQ(v.to_json_value().dump(), v.to_json());
  EXPECT_EQ(*attribute_value_from_json(v.to_json_value()), v);
}

TEST(ItemJson, RoundTripAndReaders) {
  Item item = {{"id", AV::s("x")}, {"n", AV::n("1.50")}, {"tags", AV::ss({"a", "b"})}};
  std::string text = item_to_json(item);
  EXPECT_EQ(text, R"({"id":{"S":"x"},"n":{"N":"1.50"},"tags":{"SS":["a","b"]}})");
  EXPECT_EQ(*item_from_json_text(text), item);
  EXPECT_EQ(item_to_json_value(item).dump(), text);

  EXPECT_EQ(item_from_json(nlohmann::json(5)).error(), "invalid type: integer `5`, expected a map");
  // The plain readers refuse null, while the optional forms accept it as a successful result with
  // nothing in it.
  EXPECT_EQ(item_from_json(nlohmann::json()).error(), "invalid type: null, expected a map");
  EXPECT_FALSE(optional_item_from_json(nlohmann::json())->has_value());
  // Inside a larger text the reader adds its position; alone, a value's failure has none.
  EXPECT_EQ(item_from_json_text(R"({"a":{"S":1}})").error(), "expected string for S at line 1 column 13");
  EXPECT_EQ(attribute_value_from_json_text(R"({"S":1})").error(), "expected string for S");
  EXPECT_EQ(item_from_json_text("5").error(), "invalid type: integer `5`, expected a map at line 1 column 1");
  EXPECT_FALSE(item_from_json_text(R"({"a":{"S":"x"}} x)"));  // trailing text: the parser's error

  auto list = items_from_json(nlohmann::json::parse(R"([{"a":{"S":"x"}},{}])"));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u);
  EXPECT_EQ(items_to_json(*list), R"([{"a":{"S":"x"}},{}])");
  // The first element is good and the second fails, so one bad element fails the whole list, with
  // its message unchanged.
  EXPECT_EQ(attribute_values_from_json(nlohmann::json::parse(R"([{"S":"a"},{"N":5}])")).error(),
            "expected string for N");
  EXPECT_FALSE(optional_attribute_values_from_json(nlohmann::json())->has_value());
}

TEST(ItemJson, TextReadsAsTheTreeDoes) {
  // Plain values are read straight from the text, the rest through the tree: whichever way
  // a value goes, the text reader gives the item (or the failure) the tree reader gives.
  std::string deep = R"({"L":[)";
  // Together with the opening level this nests 41 lists, too deep for the plain reader, so the
  // value must go through the tree and still come out the same.
  for (int i = 0; i < 40; ++i) deep += R"({"L":[)";
  deep += R"({"S":"x"})";
  for (int i = 0; i < 40; ++i) deep += "]}";
  deep += "]}";
  // With duplicate names the parsed tree keeps only the last one. In the row where "k" is first a
  // BAD object and then a number, the tree never sees the bad value and the read succeeds, so the
  // text reader must not report it either. The "b" attribute after such values shows that reading
  // resumes at the right place once the reader has rewound.
  for (const std::string& text : std::vector<std::string>{
           R"({"a":{"S":"x"},"b":{"N":"1.50"},"c":{"BOOL":true},"d":{"NULL":true},"e":{"B":"AQI="}})",
           R"({"a":{"SS":["x","y","x"]},"b":{"NS":["1","01"]},"c":{"BS":["AQ==",""]},"d":{"L":[]},"e":{"M":{}}})",
           R"({"a":{"M":{"z":{"L":[{"S":"1"},{"M":{"q":{"NULL":false}}}]},"b":{"N":"-0"}}}})",
           R"( { "a" : { "S" : "sp\"a\\ce\u00e9\ud83d\ude00" } , "b" : { "N" : " 7 " } } )",
           R"({"\u0061":{"\u0053":"escaped names"}})",
           // Shapes the plain reader leaves to the tree, then more attributes after them.
           R"({"a":{"NULL":"yes"},"b":{"S":"after"}})",
           R"({"a":{"S":"x","Foo":1},"b":{"S":"after"}})",
           R"({"a":{"Foo":1,"S":"x"},"b":{"S":"after"}})",
           R"({"a":{"S":"first","S":"second"},"b":{"S":"after"}})",
           R"({"a":{"M":{"k":{"S":"v"},"k":{"N":"2"}}},"b":{"S":"after"}})",
           R"({"a":{"M":{"k":{"BAD":1},"k":{"N":"2"}}},"b":{"S":"after"}})",
           R"({"a":{"S":"x"},"a":{"N":"2"}})",
           R"({"a":{"L":[{"S":"x"},{"NULL":7}]},"b":{"S":"after"}})",
           R"({"a":{"NS":["1","1.0"]},"b":{"S":"after"}})",
           R"({"a":{"S":"x"},"b":)" + deep + "}",
           // Failures, plain values before them.
           R"({"a":{"S":"x"},"b":{"S":"a","N":"1"}})",
           R"({"a":{"S":"x"},"b":{"N":"5+"}})",
           R"({"a":{"S":"x"},"b":{"NS":["1","y"]}})",
           R"({"a":{"S":"x"},"b":{"B":"AQ="}})",
           R"({"a":{"S":"x"},"b":{"BS":["AQ==","A Q="]}})",
           R"({"a":{"S":"x"},"b":{"S":1}})",
           R"({"a":{"S":"x"},"b":{"BOOL":"true"}})",
           R"({"a":{"S":"x"},"b":{}})",
           R"({"a":{"S":"x"},"b":{"M":{"c":{"L":[{"N":"q"}]}}}})",
           R"({"a":{"S":"x"},"b":{"SS":["a",1]}})",
       }) {
    SCOPED_TRACE(text);
    auto tree = nlohmann::json::parse(text);
    auto from_tree = item_from_json(tree);
    auto from_text = item_from_json_text(text);
    // When the two outcomes differ exactly one result holds an error, and the message picks that
    // one, so error() is not called on a success.
    ASSERT_EQ(from_text.ok(), from_tree.ok()) << (from_text ? from_tree.error() : from_text.error());
    if (from_tree) {
      EXPECT_EQ(*from_text, *from_tree);
    } else {
      // The text reader adds where the failing value sits.
      EXPECT_TRUE(from_text.error().starts_with(from_tree.error() + " at line 1 column ")) << from_text.error();
    }
  }
}

// What written_item_size promises: a text it takes reads as an item that writes back as the
// same bytes, of the size it gives.
void expect_written_form(std::string_view text) {
  // Refusing a text is allowed here, so nullopt passes. The promise runs one way; tests that need
  // a text to be accepted must check that themselves.
  auto size = written_item_size(text);
  if (!size) return;
  auto item = item_from_json_text(text);
  // Fatal only for this helper: it returns to the caller, which carries on with its next text.
  ASSERT_TRUE(item) << text << ": " << item.error();
  EXPECT_EQ(item_to_json(*item), text);
  EXPECT_EQ(item_size(*item), *size) << text;
}

TEST(ItemJson, WrittenItemSizeTakesOnlyTextThatWritesBackAsItStands) {
  std::string deep;  // 33 levels of L: one more than plain values are read
  for (int i = 0; i < 33; ++i) deep += R"({"L":[)";
  deep += R"({"S":"x"})";
  for (int i = 0; i < 33; ++i) deep += "]}";
  struct Case {
    std::string text;
    std::optional<std::uint64_t> size;
  };
  // Sizes are spelled out as name length plus value size. For "-1.50E+3" the value counts 3, from
  // its four digit characters 1, 5, 0 and 3. In the last accepted row the list costs 3, plus 2 + 1
  // for "ab", plus the inner map's 3 + (1 + 1 + 1) and 1 more for being an element.
  for (const Case& c : std::vector<Case>{
           {R"({})", 0},
           {R"({"pk":{"S":"p1"},"sk":{"N":"12"}})", 2 + 2 + 2 + 2},
           {R"({"":{"S":""},"a":{"BOOL":false},"b":{"NULL":true},"c":{"NULL":false}})", 0 + 0 + (1 + 1) + (1 + 1) + (1 + 1)},
           {R"({"a":{"N":"-1.50E+3"}})", 1 + 3},
           {R"({"é":{"S":"😀"}})", 2 + 4},
           {R"({"l":{"L":[]},"m":{"M":{}},"n":{"L":[{"S":"ab"},{"M":{"k":{"N":"1"}}}]}})",
            1 + 3 + 1 + 3 + 1 + (3 + (2 + 1) + (3 + (1 + 1 + 1) + 1))},
           // Read, but written otherwise, or a value that only the general reader takes.
           {R"({"b":{"S":"x"},"a":{"S":"y"}})", std::nullopt},
           {R"({"a":{"S":"x"},"a":{"S":"y"}})", std::nullopt},
           {R"({"a": {"S":"x"}})", std::nullopt},
           {R"( {"a":{"S":"x"}})", std::nullopt},
           {R"({"a":{"S":"x"}} )", std::nullopt},
           {R"({"a":{"S":"line\nbreak"}})", std::nullopt},
           {R"({"\u0061":{"S":"x"}})", std::nullopt},
           {R"({"a":{"B":"AQI="}})", std::nullopt},
           {R"({"a":{"SS":["x"]}})", std::nullopt},
           {R"({"a":{"NS":["1"]}})", std::nullopt},
           {R"({"a":{"M":{"b":{"S":"x"},"a":{"S":"y"}}}})", std::nullopt},
           {R"({"a":{"L":[{"S":"x"},]}})", std::nullopt},
           {R"({"a":{"S":"x","N":"1"}})", std::nullopt},
           {R"({"a":{"N":"5+"}})", std::nullopt},
           {R"({"a":{"N":1}})", std::nullopt},
           {R"({"a":{"BOOL":"true"}})", std::nullopt},
           {R"({"a":{"L":[)" + deep + "]}}", std::nullopt},
           {"{\"a\":{\"S\":\"\xff\"}}", std::nullopt},
           {R"({"a":{"S":"x"})", std::nullopt},
           {R"({"a":{"S":"x"}}})", std::nullopt},
           {"", std::nullopt},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(written_item_size(c.text), c.size);
    // Run for refused texts too, where it does nothing; for accepted ones it ties the literal size
    // to item_size and to the written bytes.
    expect_written_form(c.text);
  }
}

TEST(ItemJson, WrittenItemSizeHoldsForWrittenItemsAndTheirMutations) {
  // Items of every kind and of awkward strings, as written; then each text with one byte
  // changed, dropped or doubled at every position. Whatever the scan takes must keep its
  // promise; every written item of plain kinds and plain strings must be taken.
  std::mt19937 rng(47);
  // The first six pieces are the plain ones, which need no escaping when written; text_of relies
  // on that count. A piece that needs an escape must go after them, or the plain rounds would
  // demand acceptance of texts the scan refuses.
  const std::vector<std::string> pieces = {"a", "b", "ab", "", "é", "😀", "\"", "\\", "\n", "\x7f", "{", "1"};
  auto text_of = [&](bool plain) {
    std::string s;
    for (int n = static_cast<int>(rng() % 3); n > 0; --n) s += pieces[rng() % (plain ? 6 : pieces.size())];
    return s;
  };
  // A std::function rather than auto, because the lambda calls itself by name. Below depth 2 only
  // the five leaf cases can be drawn, which ends the recursion and keeps lists and maps at most
  // three deep, well within what the scan takes.
  std::function<AV(int, bool)> value = [&](int depth, bool plain) -> AV {
    switch (rng() % (depth > 2 ? 5 : 7)) {
      case 0: return AV::s(text_of(plain));
      // Gives whole numbers from -1000 to 1000, half of the time with ".5" appended, so the text
      // is a valid number whichever way it falls.
      case 1: return AV::n(std::to_string(static_cast<int>(rng() % 2001) - 1000) + (rng() % 2 ? ".5" : ""));
      case 2: return AV::boolean(rng() % 2);
      case 3: return AV::null(true);
      case 4:
        // Bytes and sets are refused by the scan, so a plain round gets a string here instead.
        if (plain) return AV::s("x");
        // No piece contains a z, so the two set members differ whatever is drawn.
        return rng() % 2 ? AV::b(text_of(false)) : AV::ss({text_of(false), text_of(false) + "z"});
      case 5: {
        AV::List list;
        for (int n = static_cast<int>(rng() % 3); n > 0; --n) list.push_back(value(depth + 1, plain));
        return AV::l(std::move(list));
      }
      default: {
        Item map;
        // A name drawn twice overwrites the earlier entry, so a map may end up with fewer members
        // than draws. Names may also be empty.
        for (int n = static_cast<int>(rng() % 3); n > 0; --n) map[text_of(plain)] = value(depth + 1, plain);
        return AV::m(std::move(map));
      }
    }
  };
  for (int round = 0; round < 300; ++round) {
    const bool plain = round % 2 == 0;
    Item item;
    // Between one and four draws, with the "k" keeping top-level names from being empty. Repeated
    // names overwrite, so at least one attribute remains.
    for (int n = static_cast<int>(rng() % 4) + 1; n > 0; --n) item[text_of(plain) + "k"] = value(0, plain);
    const std::string text = item_to_json(item);
    SCOPED_TRACE(text);
    if (plain) {
      // Compares an optional with a plain number, so a refusal fails as well as a wrong size.
      // Without this demand, a scan that refused everything would pass the rest of the test.
      EXPECT_EQ(written_item_size(text), item_size(item));
    }
    expect_written_form(text);
    for (std::size_t at = 0; at < text.size(); ++at) {
      // Drops, doubles or flips one bit of the byte at this position. Some results are still
      // valid, such as a doubled letter in a string, and are then held to the round trip; a
      // flipped top bit can break the UTF-8, which must not be accepted as writable text.
      for (const std::string& mutated :
           {text.substr(0, at) + text.substr(at + 1), text.substr(0, at) + text[at] + text.substr(at),
            text.substr(0, at) + static_cast<char>(text[at] ^ (1 << (rng() % 8))) + text.substr(at + 1)})
        expect_written_form(mutated);
    }
  }
}

TEST(AttributeValueEq, KindsAndOrder) {
  EXPECT_NE(AV::n("1"), AV::n("1.0"));
  EXPECT_NE(AV::s("1"), AV::n("1"));
  EXPECT_NE(AV::ss({"a", "b"}), AV::ss({"b", "a"}));
  EXPECT_NE(AV::ss({"a"}), AV::ns({"a"}));
  // Both hold the boolean true, so only the kind tells them apart.
  EXPECT_NE(AV::boolean(true), AV::null(true));
  EXPECT_EQ(read(R"({"M":{"a":{"S":"1"},"b":{"N":"2"}}})"), read(R"({"M":{"b":{"N":"2"},"a":{"S":"1"}}})"));
  AV deep = AV::l({AV::m({{"k", AV::ss({"x"})}})});
  AV copy = deep.clone();
  // Changes the copy three levels down, through list, map and set, so a copy that shared contents
  // at any of these levels would show up in the original.
  copy.list()[0].map()["k"].members().push_back("y");
  EXPECT_NE(copy, deep);
  EXPECT_EQ(deep.list()[0].map().at("k").members().size(), 1u);
}

TEST(AttributeValueKey, KeyStrings) {
  EXPECT_EQ(AV::s("hello").to_key_string(), "S:hello");
  EXPECT_EQ(AV::s("").to_key_string(), "S:");
  // Five leading characters, the digits 15 and 38 zeros make the fixed 45 characters. The literal
  // is split so that the significant digits stand out.
  EXPECT_EQ(AV::n("1.5").to_key_string(), "N:25001" "15" + std::string(38, '0'));
  EXPECT_EQ(AV::b("\x01\xff").to_key_string(), "B:01ff");
  // The kinds that cannot be keys, which must give no text at all rather than an empty one.
  for (const AV& v : {AV::l({}), AV::m({}), AV::boolean(true), AV::null(), AV::ss({"a"}), AV::ns({"1"}), AV::bs({"a"})})
    EXPECT_FALSE(v.to_key_string().has_value()) << v.to_json();
}

TEST(AttributeValueSize, ServiceRules) {
  EXPECT_EQ(AV::s("h\u00e9llo").size() - 1, 5u);  // five letters, one of two bytes: 6
  EXPECT_EQ(AV::s("h\u00e9llo").size(), 6u);
  // The number sizes here all equal one plus half the count of digit characters in the text,
  // rounded down. Exponent digits and leading zeros count, while sign, point and E do not: "12345"
  // gives 1 + 2, "-0.5" gives 1 + 1, "1E+3" gives 1 + 1, and an empty text gives 1.
  EXPECT_EQ(AV::n("0").size(), 1u);
  EXPECT_EQ(AV::n("-0.5").size(), 2u);
  EXPECT_EQ(AV::n("123456").size(), 4u);
  EXPECT_EQ(AV::n("12345").size(), 3u);
  EXPECT_EQ(AV::n("1E+3").size(), 2u);
  EXPECT_EQ(AV::n("100").size(), 2u);
  EXPECT_EQ(AV::n("").size(), 1u);
  EXPECT_EQ(AV::b("\x01\x02\x03").size(), 3u);
  EXPECT_EQ(AV::boolean(false).size(), 1u);
  EXPECT_EQ(AV::null().size(), 1u);
  // A set costs just the sum of its members, so an empty one is 0, while an empty list or map
  // still costs 3.
  EXPECT_EQ(AV::ss({}).size(), 0u);
  EXPECT_EQ(AV::ss({"ab", "c"}).size(), 3u);
  EXPECT_EQ(AV::ns({"123456", "0"}).size(), 5u);
  EXPECT_EQ(AV::bs({"\x01", "\x02\x03"}).size(), 3u);
  EXPECT_EQ(AV::l({}).size(), 3u);
  // Each element adds 1 to its own size: 3 + 1 + 1. The map below follows suit with 3 for the map,
  // 2 for the name, 1 for the number and 1 for the entry.
  EXPECT_EQ(AV::l({AV::s("a")}).size(), 5u);
  EXPECT_EQ(AV::m({}).size(), 3u);
  EXPECT_EQ(AV::m({{"ab", AV::n("1")}}).size(), 7u);
  // An item has neither the base 3 nor the 1 per entry of a map: 2 for the name and 1 for the
  // value, where an M of the same content would be 7.
  EXPECT_EQ(item_size({{"id", AV::s("x")}}), 3u);
  EXPECT_EQ(item_size({}), 0u);
}

TEST(AttributeValueDebugText, Forms) {
  EXPECT_EQ(AV::s("x").debug_text(), R"(S("x"))");
  EXPECT_EQ(AV::n("1").debug_text(), R"(N("1"))");
  // Bytes print as decimal numbers, so unprintable content stays readable; a byte set nests one
  // such list per member.
  EXPECT_EQ(AV::b("\x01\x02").debug_text(), "B([1, 2])");
  EXPECT_EQ(AV::boolean(true).debug_text(), "BOOL(true)");
  EXPECT_EQ(AV::null().debug_text(), "NULL(true)");
  EXPECT_EQ(AV::ss({"a", "b"}).debug_text(), R"(SS(["a", "b"]))");
  EXPECT_EQ(AV::bs({"\x01", "\x02\x03"}).debug_text(), "BS([[1], [2, 3]])");
  EXPECT_EQ(AV::l({AV::s("a"), AV::n("2")}).debug_text(), R"(L([S("a"), N("2")]))");
  EXPECT_EQ(AV::m({{"a", AV::n("1")}}).debug_text(), R"(M({"a": N("1")}))");
}

}  // namespace
}  // namespace tessaloy::types
