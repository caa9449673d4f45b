/*
 * Checks reading and replacing connection contexts through their JSON text. The read cases share
 * one stored object, with one id for each way a record can be well formed or broken. The upsert
 * cases compare the whole resulting object, so a change to a neighbouring record would show.
 */
#include "src/dynamo/context_store.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::dynamo::context_store {
namespace {

// Has no legacyAccessPatterns because an empty list is skipped on writing, while an absent model
// is written as null.
constexpr const char* kDefault = R"({"annotations":{},"onetable":null,"instructions":""})";

std::string read(const std::optional<Value>& stored, const std::string& id) {
  return common::json::to_string(context_from_store(stored, id));
}

TEST(ContextStore, ReadsRecordsWithDefaultsAndFallsBackForAnythingUnreadable) {
  const Value stored = Value::parse(R"({
    "dev": {"instructions": "Be brief", "annotations": {"T": {"description": "d"}},
            "legacyAccessPatterns": [{"name": "x"}, "s", 3], "onetable": null, "uiOnly": 1},
    "Dev": {"instructions": "other"},
    " dev": {"instructions": "spaced"},
    "nullInstructions": {"instructions": null},
    "noDescription": {"annotations": {"T": {"exposed": false}}},
    "badExposed": {"annotations": {"T": {"description": "d", "exposed": "no"}}},
    "badIndex": {"annotations": {"T": {"description": "d", "indexes": {"i": 1}}}},
    "badModel": {"onetable": {"format": null}},
    "model": {"onetable": {"format": "f", "indexes": [{"name": "i", "hash": null, "sort": "s"}]}},
    "asArray": [{"T": ["d", {"gsi": "by date"}]}, [], null, "hi"],
    "tooLong": [{}, [], null, "", 5],
    "notObject": 7
  })");
  struct Case {
    const char* id;
    const char* expected;
  };
  // Ids match exactly, without trimming or case folding. One bad member costs the whole record: a
  // null instructions is not a string, and a table note needs its description. In "asArray" values
  // go by declared position, and the note ["d", {...}] ends early, so exposed takes its default,
  // true. "tooLong" has a fifth element and is refused.
  const Case cases[] = {
      {"dev", R"({"annotations":{"T":{"description":"d","indexes":{},"exposed":true}},)"
              R"("legacyAccessPatterns":[{"name":"x"},"s",3],"onetable":null,"instructions":"Be brief"})"},
      {"Dev", R"({"annotations":{},"onetable":null,"instructions":"other"})"},
      {" dev", R"({"annotations":{},"onetable":null,"instructions":"spaced"})"},
      {"dev ", kDefault},
      {"nullInstructions", kDefault},
      {"noDescription", kDefault},
      {"badExposed", kDefault},
      {"badIndex", kDefault},
      {"badModel", kDefault},
      {"model", R"({"annotations":{},"onetable":{"format":"f","version":"","indexes":[{"name":"i","hash":null,"sort":"s"}],)"
                R"("entities":[]},"instructions":""})"},
      {"asArray", R"({"annotations":{"T":{"description":"d","indexes":{"gsi":"by date"},"exposed":true}},)"
                  R"("onetable":null,"instructions":"hi"})"},
      {"tooLong", kDefault},
      {"notObject", kDefault},
      {"never", kDefault},
  };
  for (const auto& c : cases) EXPECT_EQ(read(stored, c.id), c.expected) << c.id;
  EXPECT_EQ(read(std::nullopt, "dev"), kDefault);
  EXPECT_EQ(read(Value::array({1}), "dev"), kDefault);
}

TEST(ContextStore, UpsertReplacesOneRecordAndCopiesTheRestUnchanged) {
  const Value stored = Value::parse(R"({"a":{"instructions":null,"x":1},"b":{"instructions":"keep","extra":true}})");
  ConnectionContext c;
  c.instructions = "new";
  c.annotations["T"] = TableAnnotation{"d", {{"i", "p"}}, false};
  Value out = upsert_context(stored, "a", c);
  // Members appear in byte order here, unlike the declared order that read() gives. "b" keeps its
  // unknown member "extra", and the null instructions of the old "a" do not hinder its
  // replacement.
  EXPECT_EQ(common::json::to_string(out),
            R"({"a":{"annotations":{"T":{"description":"d","exposed":false,"indexes":{"i":"p"}}},"instructions":"new",)"
            R"("onetable":null},"b":{"extra":true,"instructions":"keep"}})");
  EXPECT_EQ(context_from_store(out, "a"), c);
  EXPECT_EQ(common::json::to_string(upsert_context(Value("not an object"), "z", ConnectionContext{})),
            R"({"z":{"annotations":{},"instructions":"","onetable":null}})");
  // An empty id is a key like any other.
  EXPECT_EQ(common::json::to_string(upsert_context(std::nullopt, "", ConnectionContext{})),
            R"({"":{"annotations":{},"instructions":"","onetable":null}})");
}

}  // namespace
}  // namespace quorvane::dynamo::context_store
