// Texts for operating-system errors, in one form for every message that quotes a cause:
// "{description} (os error {code})".
#pragma once

#include <cstring>
#include <string>
#include <system_error>

namespace quorvane::lib {

inline std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

inline std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return os_error_text(ec.value());
  }
  return ec.message();
}

}  // namespace quorvane::lib
