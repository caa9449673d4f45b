/*
 * Keeps, per table, the documents a profile opened lately, each with a preview, a last access time
 * and an access count. Records sit in an object keyed by the JSON text of the document key, so
 * adding, finding and removing must all build that text the same way. The pure functions take a
 * state and return the changed one, and the commands run them inside a profile write. Reading
 * sorts by access time and skips invalid records, and adding uses the same sorted list to trim a
 * table that has grown too large.
 */
#include "src/commands/storage/recent_documents.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "common/json/writer.h"
#include "src/commands/storage/command_support.h"
#include "src/commands/storage/state_store.h"

namespace quorvane::commands::storage {

namespace {

constexpr const char* kRecentDocuments = "recentDocuments";
constexpr std::size_t kPreviewMaxBytes = 100;
// Together with the three dots this makes 100 bytes, so a shortened key text never exceeds the
// maximum.
constexpr std::size_t kPreviewCutBytes = 97;
constexpr std::string_view kPreviewEllipsis = "...";

// The members that name a document best, in order of preference.
constexpr const char* kPreviewMembers[] = {"name", "title", "email", "id"};

// The unsigned case comes first because a number above the signed maximum would change its value
// in the cast; it gives none instead. A number stored as a float, such as 1.0, gives none too.
std::optional<int64_t> as_i64(const Value& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

// The range is checked before narrowing, so 2147483648 gives none rather than a negative count.
std::optional<int32_t> as_i32(const Value& v) {
  auto n = as_i64(v);
  if (!n || *n < std::numeric_limits<int32_t>::min() || *n > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(*n);
}

// `preview`: absent or null is none, a string is kept, anything else makes the record invalid.
bool read_preview(const Value* v, std::optional<std::string>& out) {
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

// One bad part rejects the whole record. Only the key may be any JSON value.
std::optional<RecentDocument> record_of(const Value& key, const Value* preview,
                                        const Value& last_accessed, const Value& access_count) {
  RecentDocument d;
  d.key = key;
  if (!read_preview(preview, d.preview)) return std::nullopt;
  auto last = as_i64(last_accessed);
  auto count = as_i32(access_count);
  if (!last || !count) return std::nullopt;
  d.last_accessed = *last;
  d.access_count = *count;
  return d;
}

// The key text travels with the record so that a trimmed table can be rebuilt under the same
// member names.
struct Listed {
  std::string key_text;
  RecentDocument doc;
};

// A table's valid records, most recently opened first; equal times keep the byte order of
// their key texts (the order the object walks in).
std::vector<Listed> listed_records(const Value& table) {
  // `table` must be an object, since the member names are read from the iterator. Invalid records
  // are left out, so they are neither listed nor kept by a trim.
  std::vector<Listed> out;
  for (auto it = table.begin(); it != table.end(); ++it) {
    if (auto d = read_recent_document(it.value(), /*allow_array=*/true)) {
      out.push_back({it.key(), std::move(*d)});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Listed& a, const Listed& b) {
    return a.doc.last_accessed > b.doc.last_accessed;
  });
  return out;
}

// The member `name` of `object` when both are objects, else null.
const Value* nested_object(const Value& object, const std::string& name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  if (it == object.end() || !it->is_object()) return nullptr;
  return &*it;
}

}  // namespace

Value RecentDocument::to_stored() const {
  Value v = Value::object();
  v["key"] = key;
  // A missing preview is written as null, so a stored record has all four members.
  v["preview"] = preview ? Value(*preview) : Value(nullptr);
  v["lastAccessed"] = last_accessed;
  v["accessCount"] = access_count;
  return v;
}

// Uses the ordered JSON type so that the members leave in the order they are set here, with `key`
// first.
common::json::OrderedValue RecentDocument::to_reply() const {
  common::json::OrderedValue v = common::json::OrderedValue::object();
  v["key"] = common::json::OrderedValue(key);
  v["preview"] = preview ? common::json::OrderedValue(*preview)
                         : common::json::OrderedValue(nullptr);
  v["lastAccessed"] = last_accessed;
  v["accessCount"] = access_count;
  return v;
}

// The object form needs `key`, `lastAccessed` and `accessCount`, while `preview` may be missing
// and further members are ignored. The array form is read by position as key, preview, time and
// count, and must have exactly four elements.
std::optional<RecentDocument> read_recent_document(const Value& stored, bool allow_array) {
  if (stored.is_object()) {
    auto key = stored.find("key");
    auto last = stored.find("lastAccessed");
    auto count = stored.find("accessCount");
    if (key == stored.end() || last == stored.end() || count == stored.end()) return std::nullopt;
    auto preview = stored.find("preview");
    return record_of(*key, preview == stored.end() ? nullptr : &*preview, *last, *count);
  }
  if (allow_array && stored.is_array() && stored.size() == 4) {
    return record_of(stored[0], &stored[1], stored[2], stored[3]);
  }
  return std::nullopt;
}

// This text is the identity of a document within its table. The number 1 and the string "1" are
// two documents, because the string keeps its quotes, while objects that differ only in the order
// of their members share one text.
std::string document_key_text(const Value& key) { return common::json::to_string(key); }

// Tries three sources in turn: a non-empty string in one of the preferred members, which is
// returned at any length, then the first other string that fits, then the key text. An item that
// is not an object goes straight to the key text.
std::string make_preview(const Value& item, const std::string& key_text) {
  if (item.is_object()) {
    for (const char* name : kPreviewMembers) {
      auto it = item.find(name);
      if (it != item.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
        return it->get<std::string>();
      }
    }
    // Here the length limit applies: a string of more than 100 bytes is passed over, not
    // shortened.
    for (const Value& v : item) {
      if (!v.is_string()) continue;
      const auto& s = v.get_ref<const std::string&>();
      if (!s.empty() && s.size() <= kPreviewMaxBytes) return s;
    }
  }
  if (key_text.size() <= kPreviewMaxBytes) return key_text;
  // Cut before a character that would not fit, never inside one.
  std::size_t cut = kPreviewCutBytes;
  while (cut > 0 && (static_cast<unsigned char>(key_text[cut]) & 0xC0) == 0x80) --cut;
  // If byte 97 is the second byte of a two-byte character, the cut moves back to 96, the whole
  // character is dropped and the result has 99 bytes.
  return key_text.substr(0, cut) + std::string(kPreviewEllipsis);
}

std::vector<RecentDocument> get_recent_documents_from_state(const Value& state,
                                                            const std::string& table_name) {
  std::vector<RecentDocument> out;
  const Value* docs = state.is_object() ? nested_object(state, kRecentDocuments) : nullptr;
  const Value* table = docs ? nested_object(*docs, table_name) : nullptr;
  // A missing or malformed level reads as no documents, not as an error.
  if (!table) return out;
  for (auto& l : listed_records(*table)) out.push_back(std::move(l.doc));
  return out;
}

common::Result<Value> add_recent_document_to_state(Value state, const std::string& table_name,
                                                   const Value& document_key, const Value& item,
                                                   int64_t now_seconds) {
  const std::string key_text = document_key_text(document_key);
  std::string preview = make_preview(item, key_text);
  if (!state.is_object()) return common::Err{std::string(kInvalidProfileState)};

  // Works on copies of the two containers, with an empty object in place of a missing or malformed
  // one. They go back into the state at the end.
  const Value* stored_docs = nested_object(state, kRecentDocuments);
  Value docs = stored_docs ? *stored_docs : Value::object();
  const Value* stored_table = nested_object(docs, table_name);
  Value table = stored_table ? *stored_table : Value::object();

  RecentDocument doc;
  std::optional<RecentDocument> existing;
  // Only the object form is continued. A record in the array form, or an invalid one, starts over
  // with a count of 1.
  if (auto it = table.find(key_text); it != table.end()) {
    existing = read_recent_document(*it, /*allow_array=*/false);
  }
  if (existing) {
    // Carries over the stored key and count; the preview and the time are replaced below in either
    // case.
    doc = std::move(*existing);
    // A count at its ceiling stays there rather than wrapping to a negative number.
    if (doc.access_count < std::numeric_limits<int32_t>::max()) ++doc.access_count;
  } else {
    doc.key = document_key;
    doc.access_count = 1;
  }
  doc.preview = std::move(preview);
  doc.last_accessed = now_seconds;
  table[key_text] = doc.to_stored();

  // The size includes invalid records, so they can set off a trim, and the rebuild then drops
  // them. Array-form records that survive are rewritten as objects.
  if (table.size() > kMaxRecentDocuments) {
    auto kept = listed_records(table);
    // The check matters because `resize` would otherwise pad a shorter list with blank records.
    if (kept.size() > kMaxRecentDocuments) kept.resize(kMaxRecentDocuments);
    table = Value::object();
    for (const auto& l : kept) table[l.key_text] = l.doc.to_stored();
  }

  docs[table_name] = std::move(table);
  state[kRecentDocuments] = std::move(docs);
  return state;
}

// Removing a document that is not there succeeds and leaves the state unchanged, as does a missing
// or malformed container.
common::Result<Value> remove_recent_document_from_state(Value state, const std::string& table_name,
                                                        const Value& document_key) {
  const std::string key_text = document_key_text(document_key);
  if (!state.is_object()) return common::Err{std::string(kInvalidProfileState)};
  auto docs = state.find(kRecentDocuments);
  if (docs == state.end() || !docs->is_object()) return state;
  auto table = docs->find(table_name);
  if (table == docs->end() || !table->is_object()) return state;
  table->erase(key_text);
  return state;
}

// Unlike the profile-wide clear of a kind, this does not create or repair the container: if it is
// missing or not an object, the state comes back as it was.
common::Result<Value> clear_recent_documents_from_state(
    Value state, const std::optional<std::string>& table_name) {
  if (!state.is_object()) return common::Err{std::string(kInvalidProfileState)};
  auto docs = state.find(kRecentDocuments);
  if (docs == state.end() || !docs->is_object()) return state;
  if (table_name) {
    docs->erase(*table_name);
  } else {
    *docs = Value::object();
  }
  return state;
}

namespace {

// Whole seconds since the epoch, so two documents opened within the same second tie and fall back
// to the order of their key texts.
int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

lib::CommandResult get_recent_documents(const lib::AppHandle& app, const lib::Invocation& inv) {
  auto table_name = QV_TRY(inv.arg<std::string>("tableName"));
  auto profile = QV_TRY(inv.arg<std::string>("profile"));
  auto store = QV_TRY(get_store(app));
  lib::ReplyJson out = lib::ReplyJson::array();
  // The documents arrive sorted, and pushing them in turn keeps the most recent first in the
  // reply.
  for (const auto& d : get_recent_documents_from_state(get_profile_state(*store, profile), table_name)) {
    out.push_back(d.to_reply());
  }
  return out;
}

lib::CommandResult add_recent_document(const lib::AppHandle& app, const lib::Invocation& inv) {
  auto table_name = QV_TRY(inv.arg<std::string>("tableName"));
  // `documentKey` and `item` may be any JSON value, null included; only leaving them out is an
  // error.
  Value key = QV_TRY(any_arg(inv, "documentKey"));
  Value item = QV_TRY(any_arg(inv, "item"));
  auto profile = QV_TRY(inv.arg<std::string>("profile"));
  return replace_profile_state(app, profile, [&](Value state) {
    // The clock is read when the change runs, not when the command arrives.
    return add_recent_document_to_state(std::move(state), table_name, key, item, now_seconds());
  });
}

lib::CommandResult remove_recent_document(const lib::AppHandle& app, const lib::Invocation& inv) {
  auto table_name = QV_TRY(inv.arg<std::string>("tableName"));
  Value key = QV_TRY(any_arg(inv, "documentKey"));
  auto profile = QV_TRY(inv.arg<std::string>("profile"));
  return replace_profile_state(app, profile, [&](Value state) {
    return remove_recent_document_from_state(std::move(state), table_name, key);
  });
}

lib::CommandResult clear_recent_documents(const lib::AppHandle& app, const lib::Invocation& inv) {
  // Optional: without a table name the documents of all the profile's tables are cleared.
  auto table_name = QV_TRY(inv.opt<std::string>("tableName"));
  auto profile = QV_TRY(inv.arg<std::string>("profile"));
  return replace_profile_state(app, profile, [&](Value state) {
    return clear_recent_documents_from_state(std::move(state), table_name);
  });
}

}  // namespace

void register_recent_document_commands(lib::CommandTable& table, const lib::AppHandle& app) {
  table.add_async("get_recent_documents", on_blocking_pool(app, &get_recent_documents));
  table.add_async("add_recent_document", on_blocking_pool(app, &add_recent_document));
  table.add_async("remove_recent_document", on_blocking_pool(app, &remove_recent_document));
  table.add_async("clear_recent_documents", on_blocking_pool(app, &clear_recent_documents));
}

}  // namespace quorvane::commands::storage
