/*
 * Builds typed attribute values and converts them to and from JSON, measures their size and
 * renders key and debug text. A value is a kind plus a variant, and several kinds share one
 * storage type, so the kind decides how the data is read. JSON reading has two routes: read_value
 * walks a parsed tree and words the errors, while read_plain takes ordinary values straight from
 * the text and gives up without an error on anything unusual. WrittenScan measures written text
 * without building values, so its sums must stay equal to those of item_size.
 */
#include "engine/types/attribute_value.h"

#include <array>
#include <cassert>

#include "common/encoding/base64.h"
#include "common/json/plain_run.h"
#include "common/json/unexpected.h"
#include "common/json/value_reader.h"
#include "common/json/writer.h"
#include "engine/types/number.h"

namespace tessaloy::types {

namespace {

// The order must match the Kind enumerators: kind_name indexes this array with the enum's value,
// and read_value uses the same positions for its slots.
constexpr std::array<std::string_view, 10> kKindNames = {"S", "N", "B", "BOOL", "NULL",
                                                         "SS", "NS", "BS", "L", "M"};

constexpr std::string_view kEmptyObject = "empty AttributeValue object";
constexpr std::string_view kInvalidBase64Prefix = "invalid base64: ";

// The index of a kind name in kKindNames, or -1.
int kind_index(std::string_view name) {
  // Switching on the length first leaves at most three comparisons. Matching is exact, so "bool"
  // or "s" is no kind.
  switch (name.size()) {
    case 1:
      switch (name[0]) {
        case 'S': return static_cast<int>(Kind::S);
        case 'N': return static_cast<int>(Kind::N);
        case 'B': return static_cast<int>(Kind::B);
        case 'L': return static_cast<int>(Kind::L);
        case 'M': return static_cast<int>(Kind::M);
        default: return -1;
      }
    case 2:
      if (name == "SS") return static_cast<int>(Kind::SS);
      if (name == "NS") return static_cast<int>(Kind::NS);
      if (name == "BS") return static_cast<int>(Kind::BS);
      return -1;
    case 4:
      if (name == "BOOL") return static_cast<int>(Kind::Bool);
      if (name == "NULL") return static_cast<int>(Kind::Null);
      return -1;
    default: return -1;
  }
}

std::string invalid_type(const nlohmann::json& v, std::string_view expected) {
  return common::json::invalid_type_text(common::json::ValueReader::unexpected_of(v), expected);
}

using Strings = AttributeValue::Strings;

// One element that is not a string refuses the whole array. The caller passes both messages, since
// they name the kind being read.
common::Result<Strings, std::string> read_strings(const nlohmann::json& v, std::string_view array_msg,
                                                  std::string_view element_msg) {
  if (!v.is_array()) return common::Err{std::string(array_msg)};
  Strings out;
  out.reserve(v.size());
  for (const auto& e : v) {
    if (!e.is_string()) return common::Err{std::string(element_msg)};
    out.push_back(e.get<std::string>());
  }
  return out;
}

common::Result<std::string, std::string> decode_b64(const std::string& text) {
  auto r = common::encoding::decode(text);
  // The prefix is part of the message callers see; the decoder's own text follows it.
  if (!r) return common::Err{std::string(kInvalidBase64Prefix) + r.error()};
  return std::move(r).value();
}

void write_hex(std::string& out, const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  // The loop variable is unsigned so that a byte such as 0xAF gives the indexes 10 and 15, hence
  // "af". A signed char would shift to a negative index.
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
}

// Sets of bytes are held raw and encoded only here; text and number sets are written as they are
// held.
void write_strings(std::string& out, const Strings& xs, bool base64) {
  out.push_back('[');
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (i) out.push_back(',');
    common::json::write_string(out, base64 ? common::encoding::encode(xs[i]) : xs[i]);
  }
  out.push_back(']');
}

// Counts digit characters only, so sign, point and exponent letter are free, while leading zeros
// and exponent digits count. "-12.50" has four digits and gives 4 / 2 + 1 = 3. Text without digits
// gives 1.
std::uint64_t number_size(std::string_view text) {
  std::uint64_t digits = 0;
  for (char c : text)
    if (c >= '0' && c <= '9') ++digits;
  return digits / 2 + 1;
}

void debug_quote(std::string& out, std::string_view s) { out += common::json::debug_quote(s); }

void debug_bytes(std::string& out, std::string_view bytes) {
  out.push_back('[');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ", ";
    // The cast keeps bytes above 127 positive: 0xFF prints as 255, not -1.
    out += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  out.push_back(']');
}

// Appends the kind name and the content in parentheses, calling itself for nested values: a list
// of a true BOOL and a true NULL gives L([BOOL(true), NULL(true)]). Bytes appear as decimal
// numbers, not as base64.
void write_debug(std::string& out, const AttributeValue& v) {
  out += kind_name(v.kind());
  out.push_back('(');
  switch (v.kind()) {
    case Kind::S:
    case Kind::N: debug_quote(out, v.text()); break;
    case Kind::B: debug_bytes(out, v.text()); break;
    case Kind::Bool:
    case Kind::Null: out += v.flag() ? "true" : "false"; break;
    case Kind::SS:
    case Kind::NS:
    case Kind::BS: {
      out.push_back('[');
      const auto& xs = v.members();
      for (std::size_t i = 0; i < xs.size(); ++i) {
        if (i) out += ", ";
        if (v.kind() == Kind::BS) debug_bytes(out, xs[i]); else debug_quote(out, xs[i]);
      }
      out.push_back(']');
      break;
    }
    case Kind::L: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.list()) {
        if (!first) out += ", ";
        first = false;
        write_debug(out, e);
      }
      out.push_back(']');
      break;
    }
    case Kind::M: {
      out.push_back('{');
      bool first = true;
      for (const auto& [name, e] : v.map()) {
        if (!first) out += ", ";
        first = false;
        debug_quote(out, name);
        out += ": ";
        write_debug(out, e);
      }
      out.push_back('}');
      break;
    }
  }
  out.push_back(')');
}

}  // namespace

std::string_view kind_name(Kind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

// ---- Construction and access -----------------------------------------------------------

AttributeValue AttributeValue::s(std::string text) { return make(Kind::S, std::move(text)); }
// The number text is kept as given, neither checked nor normalized here. The JSON readers validate
// it before they call this; other callers must bring a valid number themselves.
AttributeValue AttributeValue::n(std::string number_text) { return make(Kind::N, std::move(number_text)); }
// Takes the raw bytes, not base64. Decoding belongs to the readers and encoding to the writers.
AttributeValue AttributeValue::b(std::string bytes) { return make(Kind::B, std::move(bytes)); }
AttributeValue AttributeValue::boolean(bool value) { return make(Kind::Bool, value); }
AttributeValue AttributeValue::null(bool value) { return make(Kind::Null, value); }
AttributeValue AttributeValue::ss(Strings members) { return make(Kind::SS, std::move(members)); }
AttributeValue AttributeValue::ns(Strings members) { return make(Kind::NS, std::move(members)); }
AttributeValue AttributeValue::bs(Strings members) { return make(Kind::BS, std::move(members)); }
AttributeValue AttributeValue::l(List elements) { return make(Kind::L, std::move(elements)); }
AttributeValue AttributeValue::m(Map members) { return make(Kind::M, std::move(members)); }

// S, N and B share the string alternative, so std::get cannot tell them apart; only the assert
// catches a wrong kind among these three. Reading a kind stored as another type throws
// std::bad_variant_access where asserts are compiled out.
const std::string& AttributeValue::text() const {
  assert(kind_ == Kind::S || kind_ == Kind::N || kind_ == Kind::B);
  return std::get<std::string>(data_);
}
std::string& AttributeValue::text() {
  assert(kind_ == Kind::S || kind_ == Kind::N || kind_ == Kind::B);
  return std::get<std::string>(data_);
}
// NULL carries a flag of its own, so a NULL holding false is a different value from one holding
// true.
bool AttributeValue::flag() const {
  assert(kind_ == Kind::Bool || kind_ == Kind::Null);
  return std::get<bool>(data_);
}
// The three set kinds share one alternative. For BS the members are raw bytes.
const AttributeValue::Strings& AttributeValue::members() const {
  assert(kind_ == Kind::SS || kind_ == Kind::NS || kind_ == Kind::BS);
  return std::get<Strings>(data_);
}
AttributeValue::Strings& AttributeValue::members() {
  assert(kind_ == Kind::SS || kind_ == Kind::NS || kind_ == Kind::BS);
  return std::get<Strings>(data_);
}
const AttributeValue::List& AttributeValue::list() const {
  assert(kind_ == Kind::L);
  return std::get<List>(data_);
}
AttributeValue::List& AttributeValue::list() {
  assert(kind_ == Kind::L);
  return std::get<List>(data_);
}
const AttributeValue::Map& AttributeValue::map() const {
  assert(kind_ == Kind::M);
  return std::get<Map>(data_);
}
AttributeValue::Map& AttributeValue::map() {
  assert(kind_ == Kind::M);
  return std::get<Map>(data_);
}

// The kind must be compared as well, because S "1" and N "1" hold the same string. Numbers compare
// by their text, so N "1" and N "1.0" are not equal here.
bool AttributeValue::eq(const AttributeValue& other) const {
  // The storage variant compares members position by position and maps by name, which
  // is exactly value equality once the kinds agree.
  return kind_ == other.kind_ && data_ == other.data_;
}

// The prefix keeps kinds apart that hold the same text: S "1" gives "S:1". Numbers go in through
// normalize_number_for_sort and not as written. Bytes become two hex digits each, which keeps
// their byte order when the strings are compared. Other kinds give nullopt.
std::optional<std::string> AttributeValue::to_key_string() const {
  switch (kind_) {
    case Kind::S: return "S:" + text();
    case Kind::N: return "N:" + normalize_number_for_sort(text());
    case Kind::B: {
      std::string out = "B:";
      write_hex(out, text());
      return out;
    }
    default: return std::nullopt;
  }
}

// Text and bytes count their length, flags count 1, and sets add up their members with no
// overhead. Lists and maps cost 3 plus 1 for each member: a list of S "ab" and a BOOL is 3 + (2 +
// 1) + (1 + 1) = 8. Bytes are counted raw, not in their longer base64 form. WrittenScan repeats
// these rules, so a change here must be made there too.
std::uint64_t AttributeValue::size() const {
  switch (kind_) {
    case Kind::S:
    case Kind::B: return text().size();
    case Kind::N: return number_size(text());
    case Kind::Bool:
    case Kind::Null: return 1;
    case Kind::SS:
    case Kind::BS: {
      std::uint64_t n = 0;
      for (const auto& m : members()) n += m.size();
      return n;
    }
    case Kind::NS: {
      std::uint64_t n = 0;
      for (const auto& m : members()) n += number_size(m);
      return n;
    }
    case Kind::L: {
      std::uint64_t n = 3;
      for (const auto& e : list()) n += e.size() + 1;
      return n;
    }
    case Kind::M: {
      std::uint64_t n = 3;
      for (const auto& [name, e] : map()) n += name.size() + e.size() + 1;
      return n;
    }
  }
  return 0;
}

// Unlike a map value, an item has no overhead: {"a": N "12"} is 1 + 2 = 3 as an item, but 3 + 1 +
// 2 + 1 = 7 as a map value.
std::uint64_t item_size(const Item& item) {
  std::uint64_t n = 0;
  for (const auto& [name, v] : item) n += name.size() + v.size();
  return n;
}

std::string AttributeValue::debug_text() const {
  std::string out;
  write_debug(out, *this);
  return out;
}

// ---- Writing -------------------------------------------------------------------------

void AttributeValue::write_json(std::string& out) const {
  // Appends to out, so nested values write into one buffer. The kind name needs no escaping
  // because it comes from kKindNames. No spaces are written, and WrittenScan depends on that.
  out += "{\"";
  out += kind_name(kind_);
  out += "\":";
  switch (kind_) {
    case Kind::S:
    case Kind::N: common::json::write_string(out, text()); break;
    case Kind::B: common::json::write_string(out, common::encoding::encode(text())); break;
    case Kind::Bool:
    case Kind::Null: out += flag() ? "true" : "false"; break;
    case Kind::SS:
    case Kind::NS: write_strings(out, members(), false); break;
    case Kind::BS: write_strings(out, members(), true); break;
    case Kind::L: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : list()) {
        if (!first) out.push_back(',');
        first = false;
        e.write_json(out);
      }
      out.push_back(']');
      break;
    }
    // A map value has the same form as an item, so both use one writer, which calls write_json
    // again for each member.
    case Kind::M: write_item_json(out, map()); break;
  }
  out.push_back('}');
}

std::string AttributeValue::to_json() const {
  std::string out;
  write_json(out);
  return out;
}

// Builds the same structure as write_json, as a tree instead of text; the two must agree on the
// form of each kind.
nlohmann::json AttributeValue::to_json_value() const {
  nlohmann::json inner;
  switch (kind_) {
    case Kind::S:
    case Kind::N: inner = text(); break;
    case Kind::B: inner = common::encoding::encode(text()); break;
    case Kind::Bool:
    case Kind::Null: inner = flag(); break;
    case Kind::SS:
    case Kind::NS: inner = members(); break;
    case Kind::BS: {
      // Set to an array before the loop, since a fresh json is null and an empty set would
      // otherwise come out as null instead of [].
      inner = nlohmann::json::array();
      for (const auto& m : members()) inner.push_back(common::encoding::encode(m));
      break;
    }
    case Kind::L: {
      inner = nlohmann::json::array();
      for (const auto& e : list()) inner.push_back(e.to_json_value());
      break;
    }
    case Kind::M: inner = item_to_json_value(map()); break;
  }
  nlohmann::json out = nlohmann::json::object();
  out[std::string(kind_name(kind_))] = std::move(inner);
  return out;
}

// Members follow the map's own order. The size scan accepts only ascending names, so that order
// must not change.
void write_item_json(std::string& out, const Item& item) {
  out.push_back('{');
  bool first = true;
  for (const auto& [name, v] : item) {
    if (!first) out.push_back(',');
    first = false;
    common::json::write_string(out, name);
    out.push_back(':');
    v.write_json(out);
  }
  out.push_back('}');
}

std::string item_to_json(const Item& item) {
  std::string out;
  write_item_json(out, item);
  return out;
}

nlohmann::json item_to_json_value(const Item& item) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, v] : item) out[name] = v.to_json_value();
  return out;
}

std::string items_to_json(const std::vector<Item>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out.push_back(',');
    write_item_json(out, items[i]);
  }
  out.push_back(']');
  return out;
}

nlohmann::json items_to_json_value(const std::vector<Item>& items) {
  // Starts as an array so that no items give [] and not null.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& item : items) out.push_back(item_to_json_value(item));
  return out;
}

// ---- Reading -------------------------------------------------------------------------

namespace {

// Values nested deeper than this are refused before the reader's recursion gets deep
// enough to exhaust the stack; far beyond the 32 levels the validation rules allow.
constexpr int kMaxReadDepth = 256;
constexpr std::string_view kTooDeep = "recursion limit exceeded";

using common::json::Error;
// Inside the reader a failure stays an Error with its ReadFault code. The forms returning a string
// error flatten it with as_text at the very end.
template <class T>
using Read = common::Result<T, Error>;

// Stores the fault kind as a byte next to the text, so a failure can be told apart without
// comparing messages.
Error fault(ReadFault kind, std::string_view text) {
  return Error::other(std::string(text), static_cast<std::uint8_t>(kind));
}

// Declared ahead because read_map and read_value call each other.
Read<AttributeValue> read_value(const nlohmann::json& value, int depth);

// Passes depth on unchanged: the M case has already added one for the map, and an item at the top
// starts its values at 0.
Read<Item> read_map(const nlohmann::json& value, int depth) {
  if (!value.is_object()) {
    return common::Err{Error::invalid_type(common::json::ValueReader::unexpected_of(value),
                                           common::json::Expected("a map", common::json::Shape::Map))};
  }
  // An empty object is a valid empty item, whereas read_value refuses an empty object as a value.
  Item item;
  // Members in ascending byte order of their names (the parsed object's own order).
  for (const auto& [name, v] : value.items()) item.emplace_hint(item.end(), name, QV_TRY(read_value(v, depth)));
  return item;
}

// Gives read_strings' message the code for a wrong shape, so that both of its failures carry the
// same kind.
Read<Strings> read_texts(const nlohmann::json& v, std::string_view array_msg, std::string_view element_msg) {
  auto texts = read_strings(v, array_msg, element_msg);
  if (!texts) return common::Err{fault(ReadFault::kWrongShape, texts.error())};
  return std::move(texts).value();
}

Read<std::string> read_b64(const std::string& text) {
  auto bytes = decode_b64(text);
  if (!bytes) return common::Err{fault(ReadFault::kBadBase64, bytes.error())};
  return std::move(bytes).value();
}

// The public forms give a failure as its text.
template <class T>
common::Result<T, std::string> as_text(Read<T> read) {
  if (!read) return common::Err{read.error().to_string()};
  return std::move(read).value();
}

}  // namespace

ReadResult attribute_value_from_json(const nlohmann::json& value) { return as_text(read_value(value, 0)); }

Read<AttributeValue> read_attribute_value(const nlohmann::json& value) { return read_value(value, 0); }

namespace {

// Works in a fixed order that decides which error wins: depth, shape, known names, number checks,
// the number of kinds, and only then the content of the single kind. Changing the order changes
// the error reported for input with several faults.
Read<AttributeValue> read_value(const nlohmann::json& value, int depth) {
  // Depth 256 is still read and 257 is refused. The test comes before anything else so that each
  // recursive call is bounded.
  if (depth > kMaxReadDepth) return common::Err{fault(ReadFault::kTooDeep, kTooDeep)};
  // A value that is no object at all, such as a string or null, gets the same error as {}.
  if (!value.is_object() || value.empty()) return common::Err{fault(ReadFault::kEmptyObject, kEmptyObject)};

  // One slot per kind, indexed by the enum value; a null pointer means the kind is absent. The
  // pointers refer into the caller's tree, so nothing is copied yet.
  const nlohmann::json* found[10] = {};
  int count = 0;
  // One pass over the members (a value object has one or a few), matching the kind names.
  for (auto it = value.begin(); it != value.end(); ++it) {
    int k = kind_index(it.key());
    // Unknown names are passed over and not counted, so {"S":"a","x":1} reads as S "a". An object
    // with unknown names only ends in the no-type error below.
    if (k >= 0) {
      found[k] = &it.value();
      ++count;
    }
  }
  if (count == 0) return common::Err{fault(ReadFault::kNoType, kEmptyAttributeValueMessage)};

  // Numbers are checked before the number of kinds matters.
  const nlohmann::json* n = found[static_cast<int>(Kind::N)];
  // Only strings are checked at this point; an N of another type is refused later with the message
  // for N. A bad number next to a second kind is therefore reported as a bad number, not as too
  // many kinds.
  if (n && n->is_string()) QV_TRY(validate_number_in_deser(n->get_ref<const std::string&>()));
  const nlohmann::json* ns = found[static_cast<int>(Kind::NS)];
  if (ns && ns->is_array()) {
    for (const auto& e : *ns) {
      // Elements that are not strings are skipped here and refused by read_texts, once it is known
      // that NS is the only kind.
      if (e.is_string()) QV_TRY(validate_number_in_deser(e.get_ref<const std::string&>()));
    }
  }
  if (count > 1)
    return common::Err{Error::validation(std::string(kManyKindsAttributeValueMessage),
                                         static_cast<std::uint8_t>(ReadFault::kManyTypes))};

  // Exactly one slot is filled by now, so the search always stops inside the array.
  std::size_t k = 0;
  while (!found[k]) ++k;
  const nlohmann::json& v = *found[k];
  switch (static_cast<Kind>(k)) {
    case Kind::S:
      if (!v.is_string()) return common::Err{fault(ReadFault::kNotText, "expected string for S")};
      return AttributeValue::s(v.get<std::string>());
    case Kind::N:
      if (!v.is_string()) return common::Err{fault(ReadFault::kNotText, "expected string for N")};
      return AttributeValue::n(v.get<std::string>());
    case Kind::B: {
      if (!v.is_string()) return common::Err{fault(ReadFault::kNotText, "expected string for B")};
      return AttributeValue::b(QV_TRY(read_b64(v.get_ref<const std::string&>())));
    }
    case Kind::Bool:
      if (!v.is_boolean()) return common::Err{fault(ReadFault::kWrongShape, "expected boolean for BOOL")};
      return AttributeValue::boolean(v.get<bool>());
    // NULL takes any JSON value: only true gives true, while false, a string or a number all give
    // a NULL holding false.
    case Kind::Null: return AttributeValue::null(v.is_boolean() && v.get<bool>());
    case Kind::SS: return AttributeValue::ss(QV_TRY(read_texts(v, "expected array for SS", "expected string in SS")));
    case Kind::NS: return AttributeValue::ns(QV_TRY(read_texts(v, "expected array for NS", "expected string in NS")));
    case Kind::BS: {
      Strings texts = QV_TRY(read_texts(v, "expected array for BS", "expected string in BS"));
      // Each text is replaced by its decoded bytes in place. The first bad one ends the read, and
      // the partly decoded list is dropped.
      for (auto& t : texts) t = QV_TRY(read_b64(t));
      return AttributeValue::bs(std::move(texts));
    }
    case Kind::L: {
      if (!v.is_array()) return common::Err{fault(ReadFault::kWrongShape, "expected array for L")};
      AttributeValue::List list;
      list.reserve(v.size());
      // Each nesting level adds one to the depth, for lists as for maps, so mixed nesting is held
      // to the same limit.
      for (const auto& e : v) list.push_back(QV_TRY(read_value(e, depth + 1)));
      return AttributeValue::l(std::move(list));
    }
    case Kind::M: {
      if (!v.is_object()) return common::Err{fault(ReadFault::kWrongShape, "expected object for M")};
      return AttributeValue::m(QV_TRY(read_map(v, depth + 1)));
    }
  }
  return common::Err{fault(ReadFault::kNoType, kEmptyAttributeValueMessage)};
}

}  // namespace

namespace {

using common::json::TextReader;

// How deep plain values are read straight from the text; deeper ones go the general way,
// which has its own limits.
constexpr int kMaxPlainDepth = 32;

// A string member value, or nullopt when the value ahead is no string or does not read.
std::optional<std::string> read_plain_string(TextReader& r) {
  // The first character is looked at before reading, so a value of another type is turned down
  // without a read error.
  if (r.peek_ws() != '"') return std::nullopt;
  auto s = r.read_string();
  if (!s) return std::nullopt;
  return std::move(*s);
}

// Reads the array ahead, handing `member` the reader at each element; false when the text
// is no array, does not read, or `member` refuses an element.
template <class Member>
bool read_plain_elements(TextReader& r, Member&& member) {
  if (r.peek_ws() != '[') return false;
  // The callback returns success even when it gives up, so a refusal travels in this flag. The
  // result must therefore combine the flag with the status of read_seq.
  bool ok = true;
  auto st = r.read_seq("", [&](TextReader::SeqAccess& seq) -> common::json::JStatus {
    for (;;) {
      auto more = seq.has_next();
      // Two cases end the loop: a read error, which clears the flag, and the regular end of the
      // array, which leaves it as it is.
      if (!more || !*more) {
        ok = ok && more.ok();
        return {};
      }
      if (!member(seq.reader())) {
        ok = false;
        return {};
      }
    }
  });
  return st && ok;
}

// Reads the object ahead, handing `member` each name and the reader at its value; false
// when the text is no object, does not read, or `member` refuses a value.
template <class Member>
bool read_plain_members(TextReader& r, Member&& member) {
  if (r.peek_ws() != '{') return false;
  bool ok = true;
  auto st = r.read_map("", [&](TextReader::MapAccess& map) -> common::json::JStatus {
    for (;;) {
      auto key = map.next_key_view();
      // As with elements, a missing key is the regular end of the object and a failed key clears
      // the flag.
      if (!key || !*key) {
        ok = ok && key.ok();
        return {};
      }
      if (!map.begin_value() || !member(**key, map.reader())) {
        ok = false;
        return {};
      }
    }
  });
  return st && ok;
}

// Reads the members of SS, NS or BS and applies what the kind needs: numbers are validated, bytes
// are decoded, text is taken as it is. One bad member drops the whole set, which leaves the
// wording of the error to the general reader.
std::optional<Strings> read_plain_strings(TextReader& r, Kind kind) {
  Strings out;
  const bool read = read_plain_elements(r, [&](TextReader& element) {
    auto text = read_plain_string(element);
    if (!text) return false;
    if (kind == Kind::NS && !validate_number_in_deser(*text)) return false;
    if (kind == Kind::BS) {
      auto bytes = decode_b64(*text);
      if (!bytes) return false;
      *text = std::move(bytes).value();
    }
    out.push_back(std::move(*text));
    return true;
  });
  if (!read) return std::nullopt;
  return out;
}

std::optional<AttributeValue> read_plain(TextReader& r, int depth);

std::optional<Item> read_plain_map(TextReader& r, int depth) {
  Item out;
  // The name is only a view handed over by the reader, so it is copied into a string when the
  // member is stored.
  const bool read = read_plain_members(r, [&](std::string_view name, TextReader& value) {
    auto v = read_plain(value, depth + 1);
    if (!v) return false;
    // A name given twice keeps its last value, as the tree does.
    out.insert_or_assign(std::string(name), std::move(*v));
    return true;
  });
  if (!read) return std::nullopt;
  return out;
}

// Elements are read one level deeper, in step with the maps, so both kinds of nesting reach
// kMaxPlainDepth together.
std::optional<AttributeValue::List> read_plain_list(TextReader& r, int depth) {
  AttributeValue::List out;
  const bool read = read_plain_elements(r, [&](TextReader& element) {
    auto v = read_plain(element, depth + 1);
    if (!v) return false;
    out.push_back(std::move(*v));
    return true;
  });
  if (!read) return std::nullopt;
  return out;
}

// A nullopt means only that the value is not plain; it may still be valid JSON for the general
// reader. Results are collected in out, which stays empty on each early exit from the callback.
std::optional<AttributeValue> read_plain(TextReader& r, int depth) {
  if (depth > kMaxPlainDepth || r.peek_ws() != '{') return std::nullopt;
  std::optional<AttributeValue> out;
  auto st = r.read_map("", [&](TextReader::MapAccess& map) -> common::json::JStatus {
    auto key = map.next_key_view();
    // A read error and an empty object both leave out empty, so the general reader gets to word
    // the error.
    if (!key || !*key) return {};
    int k = kind_index(**key);
    // An unknown first name is given up here, although the general reader would ignore it and go
    // on to look for a known one.
    if (k < 0 || !map.begin_value()) return {};
    TextReader& v = map.reader();
    const Kind kind = static_cast<Kind>(k);
    switch (kind) {
      case Kind::S:
        if (auto text = read_plain_string(v)) out = AttributeValue::s(std::move(*text));
        break;
      case Kind::N:
        // An invalid number is not reported here; it leaves out empty like a value of the wrong
        // type.
        if (auto text = read_plain_string(v); text && validate_number_in_deser(*text))
          out = AttributeValue::n(std::move(*text));
        break;
      case Kind::B:
        if (auto text = read_plain_string(v)) {
          if (auto bytes = decode_b64(*text)) out = AttributeValue::b(std::move(bytes).value());
        }
        break;
      case Kind::Bool:
      case Kind::Null: {
        int c = v.peek_ws();
        // Only true and false are taken. The general reader accepts other values for NULL, so
        // those must be left to it and not refused as errors.
        if (c != 't' && c != 'f') break;
        auto b = v.read_bool();
        if (!b) break;
        out = kind == Kind::Bool ? AttributeValue::boolean(*b) : AttributeValue::null(*b);
        break;
      }
      case Kind::SS:
      case Kind::NS:
      case Kind::BS:
        if (auto members = read_plain_strings(v, kind)) {
          out = kind == Kind::SS   ? AttributeValue::ss(std::move(*members))
                : kind == Kind::NS ? AttributeValue::ns(std::move(*members))
                                   : AttributeValue::bs(std::move(*members));
        }
        break;
      case Kind::L:
        // Passes its own depth; read_plain_list and read_plain_map add the one for the nested
        // value.
        if (auto list = read_plain_list(v, depth)) out = AttributeValue::l(std::move(*list));
        break;
      case Kind::M:
        if (auto map_value = read_plain_map(v, depth)) out = AttributeValue::m(std::move(*map_value));
        break;
    }
    // Exactly one member: a second one (another kind, or the same name again) is left to
    // the general rules.
    if (out) {
      auto more = map.next_key_view();
      if (!more || *more) out.reset();
    }
    return {};
  });
  // A value may already be in out when reading the object around it fails, so the status is tested
  // before out is returned.
  if (!st) return std::nullopt;
  return out;
}

// written_item_size's scan. Each step either moves past what it expects or fails.
class WrittenScan {
 public:
  // Keeps only a view, so the text must outlive the scan.
  explicit WrittenScan(std::string_view text) : t_(text) {}

  std::optional<std::uint64_t> item() {
    auto size = members(0, false);
    // The scan must end exactly at the end of the text; anything after the closing brace, even a
    // space, gives nullopt.
    if (!size || i_ != t_.size()) return std::nullopt;
    return size;
  }

 private:
  // Moves only on a match. The chain of attempts in value depends on this, as each one must start
  // from the same place.
  bool take(char c) {
    if (i_ >= t_.size() || t_[i_] != c) return false;
    ++i_;
    return true;
  }
  bool take(std::string_view s) {
    if (t_.substr(i_, s.size()) != s) return false;
    i_ += s.size();
    return true;
  }

  // A string with nothing to escape, which reads as the same bytes and writes back as it
  // stands.
  std::optional<std::string_view> plain_string() { return common::json::detail::plain_string_at(t_, i_); }

  // `{"name":value,...}` with names strictly ascending; an item's size, or a map value's
  // size without its own 3 (`nested`: each member counts one more).
  std::optional<std::uint64_t> members(int depth, bool nested) {
    if (!take('{')) return std::nullopt;
    std::uint64_t size = 0;
    if (take('}')) return size;
    std::optional<std::string_view> previous;
    for (;;) {
      auto name = plain_string();
      // Strict order also rules out a repeated name. The readers keep only the last value of such
      // a name, while a running sum would count both.
      if (!name || (previous && !(*previous < *name)) || !take(':')) return std::nullopt;
      previous = name;
      auto v = value(depth);
      if (!v) return std::nullopt;
      // For the name "a" with N "12" this adds 1 + 2 = 3 in an item and 4 in a map value.
      size += name->size() + *v + (nested ? 1 : 0);
      if (take('}')) return size;
      if (!take(',')) return std::nullopt;
    }
  }

  std::optional<std::uint64_t> value(int depth) {
    // Takes the opening brace and quote together, so only the compact form that write_json
    // produces gets through.
    if (depth > kMaxPlainDepth || !take("{\"")) return std::nullopt;
    std::optional<std::uint64_t> size;
    // There is no branch for B or the three sets, so an item holding one of them gives nullopt and
    // has to be measured another way.
    if (take("S\":")) {
      if (auto s = plain_string()) size = s->size();
    } else if (take("N\":")) {
      if (auto s = plain_string(); s && validate_number_in_deser(*s)) size = number_size(*s);
    } else if (take("BOOL\":") || take("NULL\":")) {
      if (take("true") || take("false")) size = 1;
    } else if (take("L\":[")) {
      // Follows the list rule of AttributeValue::size: 3 to start with, then each element's size
      // plus 1. An empty list stays at 3.
      std::uint64_t n = 3;
      if (!take(']')) {
        for (;;) {
          auto e = value(depth + 1);
          if (!e) return std::nullopt;
          n += *e + 1;
          if (take(']')) break;
          if (!take(',')) return std::nullopt;
        }
      }
      size = n;
    } else if (take("M\":")) {
      // members leaves out the map's own 3, which is added here; an empty map therefore counts 3.
      if (auto n = members(depth + 1, true)) size = *n + 3;
    }
    // The brace must follow directly, so a value with a second member is refused. An empty size
    // here means that no kind matched or its content was not plain.
    if (!size || !take('}')) return std::nullopt;
    return size;
  }

  std::string_view t_;
  std::size_t i_ = 0;
};

}  // namespace

// The reader is not put back on failure and may stand in the middle of the value. A caller that
// then wants the general reader must start again from a position it kept itself.
std::optional<AttributeValue> read_plain_attribute_value(common::json::TextReader& r) { return read_plain(r, 0); }

// A nullopt means that the size is not known from the scan, not that the text is invalid. When a
// size is given, it equals item_size of the item read from the same text.
std::optional<std::uint64_t> written_item_size(std::string_view text) { return WrittenScan(text).item(); }

ReadResult AttributeValue::deserialize(std::string_view json_text) { return attribute_value_from_json_text(json_text); }
ReadResult AttributeValue::deserialize_value(const nlohmann::json& value) { return attribute_value_from_json(value); }

// Reads from text through from_str and reduces its error to a string, so callers of this form see
// a message but no fault code.
ReadResult attribute_value_from_json_text(std::string_view text) {
  auto r = common::json::from_str<AttributeValue>(text);
  if (!r) return common::Err{r.error().to_string()};
  return std::move(r).value();
}

common::Result<Item, std::string> item_from_json(const nlohmann::json& value) { return as_text(read_map(value, 0)); }

common::Result<Item, std::string> item_from_json_text(std::string_view text) {
  auto r = common::json::from_str<Item>(text);
  if (!r) return common::Err{r.error().to_string()};
  return std::move(r).value();
}

common::Result<std::optional<Item>, std::string> optional_item_from_json(const nlohmann::json& value) {
  // Only a JSON null means absent. An empty object gives an item that is present and has no
  // attributes.
  if (value.is_null()) return std::optional<Item>{};
  return std::optional<Item>{QV_TRY(item_from_json(value))};
}

common::Result<std::optional<AttributeValue>, std::string> optional_attribute_value_from_json(
    const nlohmann::json& value) {
  // Here too only null means absent, but an empty object is an error, because a value needs a
  // kind.
  if (value.is_null()) return std::optional<AttributeValue>{};
  return std::optional<AttributeValue>{QV_TRY(attribute_value_from_json(value))};
}

// The first element that fails ends the read with its error; the values read before it are
// dropped. An empty array gives an empty vector.
common::Result<std::vector<AttributeValue>, std::string> attribute_values_from_json(const nlohmann::json& value) {
  if (!value.is_array()) return common::Err{invalid_type(value, "a sequence")};
  std::vector<AttributeValue> out;
  out.reserve(value.size());
  for (const auto& e : value) out.push_back(QV_TRY(attribute_value_from_json(e)));
  return out;
}

common::Result<std::optional<std::vector<AttributeValue>>, std::string> optional_attribute_values_from_json(
    const nlohmann::json& value) {
  // Keeps null and [] apart: the first gives no vector, the second an empty one.
  if (value.is_null()) return std::optional<std::vector<AttributeValue>>{};
  return std::optional<std::vector<AttributeValue>>{QV_TRY(attribute_values_from_json(value))};
}

common::Result<std::vector<Item>, std::string> items_from_json(const nlohmann::json& value) {
  if (!value.is_array()) return common::Err{invalid_type(value, "a sequence")};
  std::vector<Item> out;
  out.reserve(value.size());
  // Each item starts again at depth 0, so the array around the items does not count towards the
  // nesting limit.
  for (const auto& e : value) out.push_back(QV_TRY(item_from_json(e)));
  return out;
}

common::Result<std::optional<std::vector<Item>>, std::string> optional_items_from_json(const nlohmann::json& value) {
  // As with the value lists, null gives no vector at all, and a value that is neither null nor an
  // array is an error.
  if (value.is_null()) return std::optional<std::vector<Item>>{};
  return std::optional<std::vector<Item>>{QV_TRY(items_from_json(value))};
}

}  // namespace tessaloy::types
