// The fixed set of texts a record's text member must be one of (see record.h's
// Field::one_of): constant data, checked when compiled.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace common::json {

// The reader takes any text; the request's own checks judge it against this set. `set_text` lists the
// set as the failure message shows it: its order is the message's own and differs between
// operations, so it is given, not derived, and checked when compiled to name exactly
// `values`. `member` is the member as the message names it (e.g. "returnValues").
class OneOf {
 public:
  template <std::size_t N>
  consteval OneOf(const std::array<std::string_view, N>& values, std::string_view set_text, std::string_view member)
      : values_(values.data()), count_(N), set_text_(set_text), member_(member) {
    if (!names_exactly_the_values()) set_text_does_not_name_exactly_the_values();
  }

  constexpr bool admits(std::string_view text) const {
    for (std::size_t i = 0; i < count_; ++i) {
      if (values_[i] == text) return true;
    }
    return false;
  }
  constexpr std::string_view set_text() const { return set_text_; }
  constexpr std::string_view member() const { return member_; }

 private:
  // Not constexpr: reached while compiling, it stops the build.
  static void set_text_does_not_name_exactly_the_values() {}

  // "[A, B, C]": as many names as values, each one of them, and every value named; so,
  // the values being distinct, each once.
  constexpr bool names_exactly_the_values() const {
    if (set_text_.size() < 2 || set_text_.front() != '[' || set_text_.back() != ']') return false;
    const std::string_view list = set_text_.substr(1, set_text_.size() - 2);
    std::size_t named = 0;
    for (std::size_t at = 0;; ++named) {
      const std::size_t comma = list.find(", ", at);
      if (!admits(list.substr(at, comma - at))) return false;
      if (comma == std::string_view::npos) break;
      at = comma + 2;
    }
    if (named + 1 != count_) return false;
    for (std::size_t i = 0; i < count_; ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (values_[i] == values_[j]) return false;
      }
      if (!names(list, values_[i])) return false;
    }
    return true;
  }
  static constexpr bool names(std::string_view list, std::string_view value) {
    for (std::size_t at = 0;;) {
      const std::size_t comma = list.find(", ", at);
      if (list.substr(at, comma - at) == value) return true;
      if (comma == std::string_view::npos) return false;
      at = comma + 2;
    }
  }

  const std::string_view* values_;
  std::size_t count_;
  std::string_view set_text_;
  std::string_view member_;
};

}  // namespace common::json
