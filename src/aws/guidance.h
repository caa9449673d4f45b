// Guidance for cloud failures: a failure text is matched, lower-cased, against ordered
// substring rules; the first rule that matches gives a fixed paragraph that ends with the
// original text, so the user sees what to do and the details. A text that matches no rule
// comes back unchanged. Never fails; pure.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::aws::error {

std::string format_user_friendly_error(std::string_view text);

}  // namespace quorvane::aws::error
