#include "src/commands/history/replay_params.h"

namespace quorvane::commands::history {

std::string ReplayParams::to_json() const { return common::json::to_string(*this); }

common::json::OrderedValue ReplayParams::to_value() const {
  common::json::OrderedValue out = common::json::OrderedValue::object();
  common::json::detail::for_each_indexed(json_fields(), [&](auto, const auto& f) {
    const auto& m = this->*(f.member);
    out[std::string(f.name)] = m ? common::json::OrderedValue(*m) : common::json::OrderedValue();
  });
  return out;
}

common::json::JResult<ReplayParams> replay_params_from_text(std::string_view text) {
  return common::json::from_str<ReplayParams>(text);
}

}  // namespace quorvane::commands::history

namespace common::json {

void Serialize<quorvane::commands::history::ReplayParams>::write(
    std::string& out, const quorvane::commands::history::ReplayParams& v) {
  using quorvane::commands::history::ReplayParams;
  static constexpr auto fields = ReplayParams::json_fields();
  out.push_back('{');
  bool first = true;
  detail::for_each_indexed(fields, [&](auto, const auto& f) {
    using M = typename std::decay_t<decltype(f)>::member_type;
    if (!first) out.push_back(',');
    first = false;
    write_string(out, f.name);
    out.push_back(':');
    Serialize<M>::write(out, v.*(f.member));
  });
  out.push_back('}');
}

}  // namespace common::json
