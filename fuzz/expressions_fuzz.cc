// The expression readers (condition and filter, key condition, update, projection) with
// the tokenizer under them. The first byte picks the reader, the rest is the expression
// text. A text that reads is then run the way an operation runs it, against a small item
// and a full set of name and value placeholders, so the evaluators meet every shape the
// parsers can produce.
#include <string>

#include "engine/expressions/condition.h"
#include "engine/expressions/key_condition.h"
#include "engine/expressions/projection.h"
#include "engine/expressions/tokenizer.h"
#include "engine/expressions/tracked_attributes.h"
#include "engine/expressions/update.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace tessaloy::expressions;
using tessaloy::types::AttributeValue;
using tessaloy::types::Item;
using quorvane::fuzz::require;

// "#x" stands for a name that contains a dot, which must be taken as one attribute name and not as
// the path x then y; the item has such a path under "m", but no attribute called "x.y".
const ExpressionAttributeNames& names() {
  static const ExpressionAttributeNames n{{"#a", "a"}, {"#b", "b"}, {"#k", "pk"}, {"#s", "sk"},
                                          {"#l", "l"}, {"#m", "m"}, {"#n", "n"}, {"#x", "x.y"}};
  return n;
}

// Holds scalars, sets, a list, a map and null, so operators meet operands of fitting and unfitting
// types. ":big" and ":tiny" sit near the ends of DynamoDB's number range, ":lo" and ":hi" enclose
// the item's sort key 5 for a BETWEEN, and ":t" is a type name such as attribute_type takes,
// matching the item's string set "s".
const ExpressionAttributeValues& values() {
  static const ExpressionAttributeValues v{
      {":v", AttributeValue::s("x")},
      {":w", AttributeValue::s("")},
      {":n", AttributeValue::n("1")},
      {":big", AttributeValue::n("9.9999999999999999999999999999999999999E+125")},
      {":tiny", AttributeValue::n("-1E-130")},
      {":b", AttributeValue::b("\x01\x02")},
      {":t", AttributeValue::s("SS")},
      {":lo", AttributeValue::n("0")},
      {":hi", AttributeValue::n("10")},
      {":ss", AttributeValue::ss({"a", "b"})},
      {":ns", AttributeValue::ns({"1", "2"})},
      {":bs", AttributeValue::bs({"\x01"})},
      {":l", AttributeValue::l({AttributeValue::s("a"), AttributeValue::n("2")})},
      {":m", AttributeValue::m({{"y", AttributeValue::n("3")}})},
      {":null", AttributeValue::null()},
      {":true", AttributeValue::boolean(true)},
  };
  return v;
}

const Item& item() {
  static const Item it{
      {"pk", AttributeValue::s("p")},
      {"sk", AttributeValue::n("5")},
      {"a", AttributeValue::s("abc")},
      {"b", AttributeValue::n("-2.5")},
      {"n", AttributeValue::ns({"1", "7"})},
      {"s", AttributeValue::ss({"a", "z"})},
      {"l", AttributeValue::l({AttributeValue::n("1"),
                               AttributeValue::l({AttributeValue::s("deep")}),
                               AttributeValue::m({{"q", AttributeValue::boolean(false)}})})},
      {"m", AttributeValue::m({{"x", AttributeValue::m({{"y", AttributeValue::s("v")}})},
                               {"list", AttributeValue::l({})}})},
  };
  return it;
}

}  // namespace

// The first byte modulo 5 chooses the reader, so 7 gives 2, the update reader; an empty input has
// no such byte and is passed over. Input that a reader refuses is normal, and the parsers only
// have to give a reason for it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text = quorvane::fuzz::as_text(data + 1, size - 1);
  // Made anew for each input, so references noted for one expression do not carry over to the
  // next; the names and values it points to are static and outlive it.
  TrackedExpressionAttributes tracker(&names(), &values());

  switch (data[0] % 5) {
    case 0: {
      auto cond = condition::parse(text);
      if (!cond) {
        require(!cond.error().empty(), "a condition failure without a text", text);
        break;
      }
      // An operation evaluates only what passed its checks.
      if (!condition::validate_static(*cond, &values()) || !condition::validate_name_refs(*cond, &names()) ||
          !condition::validate_operand_semantics(*cond, &names(), &values()))
        break;
      (void)condition::extract_top_level_attributes(*cond, &names());
      (void)condition::evaluate(*cond, item(), tracker);
      break;
    }
    case 1: {
      // Unlike the other parsers this one takes the tracker, so placeholders are already in play
      // while the text is read.
      auto key = key_condition::parse(text, tracker);
      if (!key) {
        require(!key.error().empty(), "a key condition failure without a text", text);
        break;
      }
      // The sort condition is optional, a key condition may name the hash key alone, so it is
      // turned into SQL only where present.
      if (auto resolved = key_condition::resolve_values(*key, tracker); resolved && resolved->sort)
        (void)resolved->sort->to_sql_conditions();
      break;
    }
    case 2: {
      auto expr = update::parse(text);
      if (!expr) {
        require(!expr.error().empty(), "an update failure without a text", text);
        break;
      }
      // A reference the tracker refuses ends the run here, before anything is applied.
      if (!update::track_references(*expr, tracker)) break;
      // A copy, because apply changes the item it is given and item() is shared by all inputs.
      Item working = item();
      (void)update::apply(working, *expr, tracker);
      break;
    }
    case 3: {
      auto paths = projection::parse(text);
      if (!paths) {
        require(!paths.error().empty(), "a projection failure without a text", text);
        break;
      }
      (void)projection::apply(item(), *paths, tracker, {"pk"});
      break;
    }
    // Remainder 4: the tokenizer on its own, so token sequences that no parser would accept still
    // reach the parenthesis check.
    default: {
      auto tokens = tokenizer::tokenize(text);
      if (tokens) (void)tokenizer::check_redundant_parens(*tokens);
      break;
    }
  }
  return 0;
}
