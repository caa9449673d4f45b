// The shared first stage of every item operation's request reader: the body is read into
// the operation's "Raw" record (every member optional, exact names, others skipped, null as
// absent, duplicates refused, the array form allowed, only white space after the value),
// then the operation collects its constraint messages in its own order and fails with a
// validation failure of their joined text, which the wire server answers as a
// ValidationException. Pure functions; any thread.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.h"
#include "common/result.h"
#include "engine/validation/validation.h"

namespace tessaloy::actions::request_reader {

// A reader failure, as the wire server answers it.
template <class T>
using Read = common::Result<T, common::json::Error>;

// Reads the body into the Raw record; a failure is the JSON reader's.
template <class Raw>
Read<Raw> read_raw(std::string_view body) {
  return common::json::from_str<Raw>(body);
}

// Collects constraint messages in the order they are added.
class Constraints {
 public:
  void add(std::string message) { messages_.push_back(std::move(message)); }
  void table_name(const std::optional<std::string>& name) {
    std::optional<std::string_view> view;
    if (name) view = *name;
    table_name(view);
  }
  void table_name(std::optional<std::string_view> name) {
    for (auto& m : validation::table_name_constraint_errors(name, true)) add(std::move(m));
  }
  void not_null(bool present, std::string_view member) {
    if (!present) add(validation::null_member_message(member));
  }
  // A text member that must be one of `allowed` (exact); `set_text` is the list as the
  // message shows it, e.g. "[INDEXES, TOTAL, NONE]".
  void one_of(const std::optional<std::string>& value, std::string_view member,
              std::initializer_list<std::string_view> allowed, std::string_view set_text) {
    if (!value) return;
    for (auto a : allowed) {
      if (*value == a) return;
    }
    add(validation::enum_value_message(*value, member, set_text));
  }
  // The validation failure when any message was collected.
  std::optional<common::json::Error> failure() const {
    auto joined = validation::format_validation_errors(messages_);
    if (!joined) return std::nullopt;
    return common::json::Error::validation(std::move(*joined));
  }

 private:
  std::vector<std::string> messages_;
};

inline constexpr std::string_view kReturnConsumedCapacitySet = "[INDEXES, TOTAL, NONE]";

inline void return_consumed_capacity(Constraints& c, const std::optional<std::string>& value) {
  c.one_of(value, "returnConsumedCapacity", {"INDEXES", "TOTAL", "NONE"}, kReturnConsumedCapacitySet);
}

}  // namespace tessaloy::actions::request_reader
