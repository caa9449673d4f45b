/*
 * Writes a ReplayParams as JSON text or as an ordered value, and reads one back from text.
 */
#include "src/commands/history/replay_params.h"

namespace quorvane::commands::history {

std::string ReplayParams::to_json() const { return common::json::to_string(*this); }

common::json::OrderedValue ReplayParams::to_value() const {
  common::json::OrderedValue out = common::json::OrderedValue::object();
  common::json::detail::for_each_indexed(json_fields(), [&](auto, const auto& f) {
    const auto& m = this->*(f.member);
    // A default OrderedValue is null, so an absent member still keeps its place in the order.
    out[std::string(f.name)] = m ? common::json::OrderedValue(*m) : common::json::OrderedValue();
  });
  return out;
}

common::json::JResult<ReplayParams> replay_params_from_text(std::string_view text) {
  return common::json::from_str<ReplayParams>(text);
}

}  // namespace quorvane::commands::history
