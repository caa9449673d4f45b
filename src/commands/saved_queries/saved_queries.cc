/*
 * Each command reads its arguments, finds the store through the app handle and works on one
 * profile's state. Listing goes straight from that state to a reply, while upsert and delete pass
 * a function from old state to new state to change_table, which runs it inside the locked update,
 * reads the table back and then sends the event. Those functions know nothing of locks or files,
 * so the rules for records can be tested on plain JSON. Raw elements are edited in place or copied
 * whole, which is how unreadable ones survive a change to their neighbours.
 */
#include "src/commands/saved_queries/saved_queries.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include "src/aws/credentials.h"
#include "src/commands/saved_queries/saved_queries_events.h"
#include "src/commands/storage/command_support.h"
#include "src/commands/storage/state_store.h"

namespace quorvane::commands::saved_queries {

namespace {

using dynamo::saved_query::SavedQueryParam;
using dynamo::saved_query::SortKeyOperator;
using dynamo::saved_query::template_params;

constexpr std::string_view kNeedsId = "A saved query needs an id";
constexpr std::string_view kNeedsName = "A saved query needs a name";

// Accepts null and non-objects, so lookups can be nested without a check at each level: a missing
// savedQueries gives null, and asking that for a table gives null again. The result points into
// the object and lasts only as long as it.
const Value* member(const Value* object, const std::string& name) {
  if (object == nullptr || !object->is_object()) return nullptr;
  auto it = object->find(name);
  return it == object->end() ? nullptr : &*it;
}

// The table's stored array inside a profile state, when there is one.
const Value* table_array(const Value& state, const std::string& table_name) {
  const Value* list = member(member(&state, std::string(kSavedQueriesKey)), table_name);
  return list && list->is_array() ? list : nullptr;
}

std::vector<SavedQuery> read_table(const Value& state, const std::string& table_name) {
  const Value* list = table_array(state, table_name);
  // A table that is missing or not an array reads as an empty list, not as an error.
  return list ? parse_entries(table_name, *list) : std::vector<SavedQuery>{};
}

// Looks at the raw element, not at a parsed record, so one that is unreadable as a SavedQuery
// still matches by its id. The comparison is exact: a numeric 7 does not match "7".
bool is_record_with_id(const Value& element, const std::string& id) {
  if (!element.is_object()) return false;
  auto it = element.find("id");
  return it != element.end() && it->is_string() && it->get_ref<const std::string&>() == id;
}

// `object[name]` as a member of the wanted kind, replacing one of any other kind.
Value& member_of_kind(Value& object, const std::string& name, Value empty) {
  Value& m = object[name];
  // A missing name takes this path too, because the index operator has just created it as null.
  if (m.type() != empty.type()) m = std::move(empty);
  return m;
}

lib::ReplyJson list_reply(const std::vector<SavedQuery>& queries) {
  lib::ReplyJson out = lib::ReplyJson::array();
  for (const auto& q : queries) out.push_back(common::json::to_ordered_value(q));
  return out;
}

// list_saved_queries {profile, tableName}
lib::CommandResult list_saved_queries(const lib::Invocation& inv) {
  auto profile = QV_TRY(inv.arg<std::string>("profile"));
  auto table_name = QV_TRY(inv.arg<std::string>("tableName"));
  const lib::AppHandle* app = QV_TRY(storage::app_of(inv));
  auto store = QV_TRY(storage::get_store(*app));
  return list_reply(read_table(storage::get_profile_state(*store, profile), table_name));
}

// list_connection_saved_queries {profile}
lib::CommandResult list_connection_saved_queries(const lib::Invocation& inv) {
  auto profile = QV_TRY(inv.arg<std::string>("profile"));
  const lib::AppHandle* app = QV_TRY(storage::app_of(inv));
  auto store = QV_TRY(storage::get_store(*app));
  lib::ReplyJson out = lib::ReplyJson::object();
  // Tables without a readable record are absent from this reply, whereas list_saved_queries
  // answers [] for the same table.
  for (const auto& [table, queries] : saved_queries_by_table(storage::get_profile_state(*store, profile))) {
    out[table] = list_reply(queries);
  }
  return out;
}

// The locked change of one table's records; replies with the table's readable records as
// stored afterwards and announces the change once the lock is released.
lib::CommandResult change_table(const lib::Invocation& inv, const std::string& profile,
                                const std::string& table_name,
                                const std::function<common::Result<Value>(Value)>& change) {
  const lib::AppHandle* app = QV_TRY(storage::app_of(inv));
  std::vector<SavedQuery> after;
  // The table is read back inside the update, so the reply shows this change and not one that
  // another command makes just after it. A refused change or failed update returns from here,
  // before the event is sent.
  QV_TRY(storage::update_profile_state(*app, profile, [&](Value& state) -> common::Result<Value> {
    state = QV_TRY(change(std::move(state)));
    after = read_table(state, table_name);
    return Value();
  }));
  // Sent after every successful update, even one that altered nothing, such as deleting an unknown
  // id.
  emit_changed(*app, profile, table_name);
  return list_reply(after);
}

// Applies the records in order to the same state, so if two share an id the later one takes the
// place of the earlier. With an empty list the reply is the table as it stood.
lib::CommandResult upsert_all(const lib::Invocation& inv, const std::string& profile,
                              const std::string& table_name, const std::vector<SavedQuery>& queries) {
  return change_table(inv, profile, table_name, [&](Value state) -> common::Result<Value> {
    // The first refused record ends the change: none of the list is stored.
    for (const auto& q : queries) state = QV_TRY(upsert_saved_query_in_state(std::move(state), table_name, q));
    return state;
  });
}

// upsert_saved_query {profile, tableName, query}
lib::CommandResult upsert_saved_query(const lib::Invocation& inv) {
  auto profile = QV_TRY(inv.arg<std::string>("profile"));
  auto table_name = QV_TRY(inv.arg<std::string>("tableName"));
  auto query = QV_TRY(inv.arg<SavedQuery>("query"));
  // A single record goes through the list path, so both upsert commands follow the same rules.
  return upsert_all(inv, profile, table_name, {std::move(query)});
}

// upsert_saved_queries {profile, tableName, queries}
lib::CommandResult upsert_saved_queries(const lib::Invocation& inv) {
  auto profile = QV_TRY(inv.arg<std::string>("profile"));
  auto table_name = QV_TRY(inv.arg<std::string>("tableName"));
  auto queries = QV_TRY(inv.arg<std::vector<SavedQuery>>("queries"));
  return upsert_all(inv, profile, table_name, queries);
}

// delete_saved_query {profile, tableName, id}
lib::CommandResult delete_saved_query(const lib::Invocation& inv) {
  auto profile = QV_TRY(inv.arg<std::string>("profile"));
  auto table_name = QV_TRY(inv.arg<std::string>("tableName"));
  auto id = QV_TRY(inv.arg<std::string>("id"));
  return change_table(inv, profile, table_name, [&](Value state) -> common::Result<Value> {
    return delete_saved_query_in_state(std::move(state), table_name, id);
  });
}

}  // namespace

SavedQueriesByTable saved_queries_by_table(const Value& profile_state) {
  const Value* saved = member(&profile_state, std::string(kSavedQueriesKey));
  return saved ? saved_queries_by_table_member(*saved) : SavedQueriesByTable{};
}

// Checks run in the order id, name, operator, and the first failure is the one reported. Trimming
// serves only the test for blank text: "  " is refused, but " a " passes and is stored with its
// spaces.
common::Status validate_saved_query(const SavedQuery& query) {
  if (aws::credentials::trim_white_space(query.id).empty()) return common::Err{std::string(kNeedsId)};
  if (aws::credentials::trim_white_space(query.name).empty()) return common::Err{std::string(kNeedsName)};
  // Only the error matters; the parsed operator is dropped and the record keeps its text.
  QV_TRY(SortKeyOperator::parse(query.sort_key_operator));
  return {};
}

// Rebuilds the list from the templates, each name once, in order of first use. If the partition
// key uses a and b and the sort key b and c, the result is a, b, c; an old entry for b keeps its
// description, a new c gets an empty one, and an old d that no template uses is dropped.
void normalize_params(SavedQuery& query) {
  std::vector<std::string> names;
  auto collect = [&names](const std::string& tmpl) {
    for (auto& n : template_params(tmpl)) {
      if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(std::move(n));
    }
  };
  collect(query.partition_key_value);
  collect(query.sort_key_value);
  // The second sort value counts only for Between; under another operator, a blank used there
  // alone gets no entry.
  if (query.sort_key_operator == SortKeyOperator(SortKeyOperator::Between).text()) collect(query.sort_key_value2);

  std::vector<SavedQueryParam> params;
  for (auto& name : names) {
    SavedQueryParam p{std::move(name), ""};
    // The name has been moved into p, so the search compares with p.name. If old entries repeat a
    // name, the first one's description wins.
    for (const auto& old : query.params) {
      if (old.name == p.name) {
        p.description = old.description;
        break;
      }
    }
    params.push_back(std::move(p));
  }
  query.params = std::move(params);
}

common::Result<Value> upsert_saved_query_in_state(Value state, const std::string& table_name,
                                                  SavedQuery query) {
  // Validation and normalisation come before the conversion to JSON, so the stored record already
  // has its rebuilt params.
  QV_TRY(validate_saved_query(query));
  normalize_params(query);
  Value record = common::json::to_value(query);
  if (!state.is_object()) return common::Err{std::string(storage::kInvalidProfileState)};
  // The check above is what allows indexing into the state here. A savedQueries or table member of
  // the wrong kind is replaced by an empty one, losing its content.
  Value& tables = member_of_kind(state, std::string(kSavedQueriesKey), Value::object());
  Value& list = member_of_kind(tables, table_name, Value::array());
  for (Value& element : list) {
    if (is_record_with_id(element, query.id)) {
      // Replacing in place keeps the record's position in the list; only a new id goes to the end.
      element = std::move(record);
      return state;
    }
  }
  list.push_back(std::move(record));
  return state;
}

// Unlike upsert, which stops at the first match, this drops all elements with the id. The others
// are copied as they are, unreadable ones included.
Value delete_saved_query_in_state(Value state, const std::string& table_name, const std::string& id) {
  const Value* list = table_array(state, table_name);
  if (list == nullptr) return state;
  Value kept = Value::array();
  for (const Value& element : *list) {
    if (!is_record_with_id(element, id)) kept.push_back(element);
  }
  // This overwrites the array that list points to, so it must come after the loop. Removing the
  // last record leaves an empty array under the table's name.
  state[std::string(kSavedQueriesKey)][table_name] = std::move(kept);
  return state;
}

void register_commands(lib::CommandTable& table) {
  // The handlers are ordinary blocking functions; wrapping them here moves their store access off
  // the thread that awaits them.
  auto add = [&table](const char* name, storage::BlockingCommand body) {
    table.add_async(name, storage::on_blocking_pool(std::move(body)));
  };
  add("list_saved_queries", &list_saved_queries);
  add("list_connection_saved_queries", &list_connection_saved_queries);
  add("upsert_saved_query", &upsert_saved_query);
  add("upsert_saved_queries", &upsert_saved_queries);
  add("delete_saved_query", &delete_saved_query);
}

}  // namespace quorvane::commands::saved_queries
