/*
 * Checks a table creation request while its members are still raw JSON, then converts it to the
 * typed request or returns a single error text. Stages run in a fixed order and the first to fail
 * decides the answer: adjusting members taken from a table description, the table name, a
 * collecting pass that can report several faults together, the capacity rules, and the typed
 * conversion. The collecting helpers append to one shared list, so the order of calls is the order
 * of faults in the message. That pass mostly skips members of an unexpected JSON type and leaves
 * them to the conversion.
 */
#include "engine/actions/create_table/raw_validation.h"

#include <optional>
#include <utility>

#include "engine/actions/create_table/texts.h"
#include "engine/actions/request_reader.h"
#include "engine/validation/validation.h"

namespace tessaloy::actions::create_table {

namespace {

// The collecting pass looks at this many elements of KeySchema and of each index list.
constexpr std::size_t kExaminedElements = 10;

// The enumerations' texts, with their sets as the messages list them (checked when compiled
// to name exactly the texts); the members are those at the end of each element's path.
constexpr auto kKeyTypeNames = json_enum_names(types::KeyType{});
constexpr common::json::OneOf kKeyTypes{kKeyTypeNames, kKeyTypeSet, "keyType"};
constexpr auto kAttributeTypeNames = json_enum_names(types::ScalarAttributeType{});
constexpr common::json::OneOf kAttributeTypes{kAttributeTypeNames, kAttributeTypeSet, "attributeType"};
constexpr auto kProjectionTypeNames = json_enum_names(types::ProjectionType{});
constexpr common::json::OneOf kProjectionTypes{kProjectionTypeNames, kProjectionTypeSet, "projectionType"};

// Gives null both for an absent member and for one that isn't a string, so callers can pass a
// lookup result straight in. The pointer refers into the JSON value and is valid only as long as
// that value is unchanged.
const std::string* text(const Value* v) { return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr; }

// Positions count from 1, so callers pass the loop index plus one: ("keySchema", 2, "keyType")
// gives "keySchema.2.member.keyType".
std::string element_path(std::string_view list, std::size_t position, std::string_view member_name) {
  std::string out(list);
  out += '.';
  out += std::to_string(position);
  out += ".member.";
  out += member_name;
  return out;
}


// A missing or non-string part is left blank, and so are both parts when the element isn't an
// object: "KeySchemaElement(attributeName=, keyType=)". A complete one reads
// "KeySchemaElement(attributeName=pk, keyType=HASH)".
std::string render_key_schema_element(const Value& e) {
  const std::string* name = e.is_object() ? text(member(e, "AttributeName")) : nullptr;
  const std::string* type = e.is_object() ? text(member(e, "KeyType")) : nullptr;
  std::string out = "KeySchemaElement(attributeName=";
  if (name) out += *name;
  out += ", keyType=";
  if (type) out += *type;
  out += ')';
  return out;
}

// An index's KeySchema: absent, or a list without elements.
void collect_index_key_schema_errors(const Value& index, std::string_view list, std::size_t position,
                                     std::vector<std::string>& errors) {
  std::string path = element_path(list, position, "keySchema");
  const Value* ks = member(index, "KeySchema");
  if (!ks) {
    errors.push_back(validation::null_member_message(path));
  } else if (ks->is_array() && ks->empty()) {
    errors.push_back(validation::value_at_message("[]", path, kLengthAtLeastOne));
  }
}

// An absent projection and a faulty one are reported under different paths: the first as
// "globalSecondaryIndexes.1.member.projection", the second as plain "globalSecondaryIndexes.1".
void collect_index_projection_errors(const Value& index, std::string_view list, std::size_t position,
                                     std::vector<std::string>& errors) {
  const Value* proj = member(index, "Projection");
  if (!proj) {
    errors.push_back(validation::null_member_message(element_path(list, position, "projection")));
  } else if (proj->is_object()) {
    collect_proj_errors(*proj, std::string(list) + "." + std::to_string(position), errors);
  }
}

// An absent name is reported here and a string goes on to the name rules. A name of another type
// adds nothing.
void collect_index_name(const Value& index, std::string_view list, std::size_t position,
                        std::vector<std::string>& errors) {
  const Value* name = member(index, "IndexName");
  if (!name) {
    errors.push_back(validation::null_member_message(element_path(list, position, "indexName")));
  } else if (name->is_string()) {
    collect_idx_name_errors(name->get_ref<const std::string&>(), list, position, errors);
  }
}

// An empty result means the pass found no fault. The numbered steps must keep their order, because
// the caller formats the list as a message for the first ten.
std::vector<std::string> collect(const RawRequest& raw) {
  std::vector<std::string> errors;

  // 1. BillingMode
  if (auto message = request_reader::outside_declared_set<&RawRequest::billing_mode>(raw))
    errors.push_back(std::move(*message));

  // 2, 3. The table's capacity, when an object.
  if (raw.provisioned_throughput && raw.provisioned_throughput->is_object())
    collect_capacity_errors(*raw.provisioned_throughput, "provisionedThroughput.", errors);

  // 4, 5. KeySchema and its first elements.
  if (!raw.key_schema) {
    errors.push_back(validation::null_member_message("keySchema"));
  } else if (raw.key_schema->is_array()) {
    const Value& ks = *raw.key_schema;
    if (ks.empty()) {
      errors.push_back(validation::value_at_message("[]", "keySchema", kLengthAtLeastOne));
    } else if (ks.size() > 2) {
      // The message quotes the whole list, so every element is rendered here, including those past
      // the ten examined below.
      std::string rendered = "[";
      for (std::size_t i = 0; i < ks.size(); ++i) {
        if (i) rendered += ", ";
        rendered += render_key_schema_element(ks[i]);
      }
      rendered += ']';
      // The opening quote is written here, so the constant appended after the list has to begin
      // with the closing one.
      std::string out = "Value '";
      out += rendered;
      out += kKeySchemaTooLong;
      errors.push_back(std::move(out));
    }
    // A list that is too long still has its elements checked. Three elements with a bad KeyType in
    // the last give two faults: the length, then "keySchema.3.member.keyType".
    for (std::size_t i = 0; i < ks.size() && i < kExaminedElements; ++i) {
      const Value& e = ks[i];
      // Skipped elements still take up a position, so the paths of later ones match the client's
      // list.
      if (!e.is_object()) continue;
      const std::size_t pos = i + 1;
      if (!member(e, "AttributeName")) errors.push_back(validation::null_member_message(element_path("keySchema", pos, "attributeName")));
      std::string type_path = element_path("keySchema", pos, "keyType");
      const Value* kt = member(e, "KeyType");
      if (!kt) {
        errors.push_back(validation::null_member_message(type_path));
      } else if (const std::string* t = text(kt); t && !kKeyTypes.admits(*t)) {
        errors.push_back(validation::enum_value_message(*t, type_path, kKeyTypes.set_text()));
      }
    }
  }

  // 6, 7. AttributeDefinitions, every element.
  if (!raw.attribute_definitions) {
    errors.push_back(validation::null_member_message("attributeDefinitions"));
  } else if (raw.attribute_definitions->is_array()) {
    const Value& defs = *raw.attribute_definitions;
    // Unlike KeySchema and the index lists, there is no cut-off at kExaminedElements: a fault in
    // the twelfth definition is collected too.
    for (std::size_t i = 0; i < defs.size(); ++i) {
      const Value& e = defs[i];
      if (!e.is_object()) continue;
      const std::size_t pos = i + 1;
      if (!member(e, "AttributeName"))
        errors.push_back(validation::null_member_message(element_path("attributeDefinitions", pos, "attributeName")));
      std::string type_path = element_path("attributeDefinitions", pos, "attributeType");
      const Value* at = member(e, "AttributeType");
      if (!at) {
        errors.push_back(validation::null_member_message(type_path));
      } else if (const std::string* t = text(at); t && !kAttributeTypes.admits(*t)) {
        errors.push_back(validation::enum_value_message(*t, type_path, kAttributeTypes.set_text()));
      }
    }
  }

  // 8. Local secondary indexes: IndexName, KeySchema, Projection.
  if (raw.local_secondary_indexes && raw.local_secondary_indexes->is_array()) {
    constexpr std::string_view kList = "localSecondaryIndexes";
    const Value& list = *raw.local_secondary_indexes;
    for (std::size_t i = 0; i < list.size() && i < kExaminedElements; ++i) {
      const Value& e = list[i];
      if (!e.is_object()) continue;
      // Local indexes report the name first, while global ones below report it after key schema
      // and projection. Merging the two loops would change the order of the messages.
      collect_index_name(e, kList, i + 1, errors);
      collect_index_key_schema_errors(e, kList, i + 1, errors);
      collect_index_projection_errors(e, kList, i + 1, errors);
    }
  }

  // 9. Global secondary indexes: KeySchema, Projection, IndexName, capacity.
  if (raw.global_secondary_indexes && raw.global_secondary_indexes->is_array()) {
    constexpr std::string_view kList = "globalSecondaryIndexes";
    const Value& list = *raw.global_secondary_indexes;
    for (std::size_t i = 0; i < list.size() && i < kExaminedElements; ++i) {
      const Value& e = list[i];
      if (!e.is_object()) continue;
      collect_index_key_schema_errors(e, kList, i + 1, errors);
      collect_index_projection_errors(e, kList, i + 1, errors);
      collect_index_name(e, kList, i + 1, errors);
      // The path ends in a dot because it is used as a prefix for the capacity members, as with
      // "provisionedThroughput." for the table.
      if (const Value* pt = member(e, "ProvisionedThroughput"); pt && pt->is_object())
        collect_capacity_errors(*pt, element_path(kList, i + 1, "provisionedThroughput."), errors);
    }
  }
  return errors;
}

// Rules that tie the billing mode to the capacity. They run after the collecting pass and report
// one fault at most. A request with neither BillingMode nor ProvisionedThroughput passes here,
// since the last rule applies only when PROVISIONED is named.
common::Result<void, std::string> check_capacity(const RawRequest& raw) {
  const bool on_demand = raw.billing_mode && *raw.billing_mode == kPayPerRequest;
  // Any capacity member is refused for an on-demand table, even an empty object. Zero figures
  // copied from a description have been removed before this by apply_described_billing_mode.
  if (on_demand && raw.provisioned_throughput) return common::Err{std::string(kNeitherCapacityOnDemand)};
  if (raw.provisioned_throughput && raw.provisioned_throughput->is_object() && !raw.provisioned_throughput->empty()) {
    // A missing figure, or one that isn't a whole number, counts as 0 and so can't exceed the
    // upper bound tested here.
    auto figure = [&](const char* name) -> std::int64_t {
      const Value* v = member(*raw.provisioned_throughput, name);
      auto n = v ? whole_number(*v) : std::nullopt;
      return n.value_or(0);
    };
    const std::int64_t read = figure("ReadCapacityUnits");
    const std::int64_t write = figure("WriteCapacityUnits");
    // The maximum itself is allowed. When both figures are too large, only the read figure is
    // reported.
    if (read > kMaxTableCapacityUnits) return common::Err{read_capacity_out_of_bounds(read)};
    if (write > kMaxTableCapacityUnits) return common::Err{write_capacity_out_of_bounds(write)};
  }
  if (raw.billing_mode && *raw.billing_mode == kProvisioned && !raw.provisioned_throughput)
    return common::Err{std::string(kBothCapacitiesProvisioned)};
  return {};
}

// The capacity object a table description shows for an on-demand table or index: both
// figures 0 (or missing), whatever else it holds.
bool is_described_zero_capacity(const Value& pt) {
  if (!pt.is_object()) return false;
  for (const char* name : {"ReadCapacityUnits", "WriteCapacityUnits"}) {
    const Value* v = member(pt, name);
    // A missing figure doesn't count against the object, so {} qualifies, as does
    // {"ReadCapacityUnits":0}. With a write figure of 5 beside it the answer is false.
    if (!v) continue;
    auto n = whole_number(*v);
    if (!n || *n != 0) return false;
  }
  return true;
}

}  // namespace

// The two checks are independent and share one path, so a projection can add two faults. A missing
// or non-string ProjectionType adds none here.
void collect_proj_errors(const Value& projection, std::string_view path, std::vector<std::string>& errors) {
  if (const std::string* t = text(member(projection, "ProjectionType"));
      t && !kProjectionTypes.admits(*t))
    errors.push_back(validation::value_at_message(*t, path, kProjectionTypeEnum));
  if (const Value* nka = member(projection, "NonKeyAttributes"); nka && nka->is_array() && nka->empty())
    errors.push_back(validation::value_at_message("[]", path, kNonKeyAttributesEmpty));
}

// Lets a described on-demand table be used as a creation request. It changes the request in place
// and does nothing when no described mode was given.
void apply_described_billing_mode(RawRequest& raw) {
  if (!raw.described_billing_mode) return;
  // An explicit BillingMode wins over the described one. After this line the mode is set, which
  // the dereference below needs.
  if (!raw.billing_mode) raw.billing_mode = raw.described_billing_mode;
  if (*raw.billing_mode != kPayPerRequest || *raw.described_billing_mode != kPayPerRequest) return;
  // Left in place, the zero figures would make check_capacity refuse the request. Capacity of 5
  // and 5 is not removed, so on an on-demand table it is still refused.
  if (raw.provisioned_throughput && is_described_zero_capacity(*raw.provisioned_throughput))
    raw.provisioned_throughput.reset();
  if (raw.global_secondary_indexes && raw.global_secondary_indexes->is_array()) {
    for (Value& index : *raw.global_secondary_indexes) {
      if (!index.is_object()) continue;
      auto it = index.find("ProvisionedThroughput");
      // Erases a member of the index object, not an element of the list being walked, so the loop
      // goes on undisturbed.
      if (it != index.end() && is_described_zero_capacity(*it)) index.erase(it);
    }
  }
}

// Takes the raw request by value because it edits it first and moves its members out at the end.
common::Result<CreateTableRequest, std::string> validate_raw_and_build(RawRequest raw) {
  // Has to come before the checks, which then see the adjusted billing mode and capacity.
  apply_described_billing_mode(raw);

  // Name faults are answered on their own: a request with a bad name and a bad KeySchema hears
  // only about the name.
  if (!raw.table_name) return common::Err{std::string(kTableNameRequired)};
  if (auto text = validation::format_validation_errors(validation::table_name_constraint_errors(*raw.table_name, false)))
    return common::Err{std::move(*text)};

  if (auto errors = collect(raw); !errors.empty()) return common::Err{format_first_ten(std::move(errors))};

  if (auto s = check_capacity(raw); !s) return common::Err{std::move(s).error()};

  CreateTableRequest req;
  // QV_TRY leaves the function with the conversion's error, so a later member is converted only if
  // the earlier ones succeeded. The collecting pass has already refused a request without
  // KeySchema or AttributeDefinitions.
  if (raw.key_schema) req.key_schema = QV_TRY(types::key_schema_from_json_value(*raw.key_schema));
  if (raw.attribute_definitions)
    req.attribute_definitions = QV_TRY(types::attribute_definitions_from_json_value(*raw.attribute_definitions));
  if (raw.provisioned_throughput)
    req.provisioned_throughput = QV_TRY(types::ProvisionedThroughput::from_json_value(*raw.provisioned_throughput));
  if (raw.global_secondary_indexes)
    req.global_secondary_indexes = QV_TRY(types::global_secondary_indexes_from_json_value(*raw.global_secondary_indexes));
  if (raw.local_secondary_indexes)
    req.local_secondary_indexes = QV_TRY(types::local_secondary_indexes_from_json_value(*raw.local_secondary_indexes));

  // The raw members are moved from here on, so nothing below may read them again. The billing mode
  // passed on may be the one taken from the description.
  req.table_name = std::move(*raw.table_name);
  req.billing_mode = std::move(raw.billing_mode);
  req.stream_specification = std::move(raw.stream_specification);
  req.sse_specification = std::move(raw.sse_specification);
  req.table_class = std::move(raw.table_class);
  req.tags = std::move(raw.tags);
  req.deletion_protection_enabled = raw.deletion_protection_enabled;
  req.on_demand_throughput = std::move(raw.on_demand_throughput);
  return req;
}

}  // namespace tessaloy::actions::create_table
