// Fills the "{}" placeholders of a message template, in order.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace quorvane::aws {

inline std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> args) {
  std::string out;
  auto it = args.begin();
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}' && it != args.end()) {
      out += *it++;
      ++i;
    } else {
      out.push_back(tmpl[i]);
    }
  }
  return out;
}

}  // namespace quorvane::aws
