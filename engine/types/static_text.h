// Texts joined by the compiler: a catalogue can spell a shared fragment once and still offer
// each full text as a constant view (for records' declarations, comparisons, switch tables).
//
//   inline constexpr StaticText kPackage = "com.example.";
//   inline constexpr std::string_view kTag = joined<kPackage, "Tag">;  // "com.example.Tag"
//
// Constants only; any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace tessaloy::types {

// A string literal usable as a template argument.
template <std::size_t N>
struct StaticText {
  char chars[N]{};
  constexpr StaticText(const char (&text)[N]) { std::copy_n(text, N, chars); }
  static constexpr std::size_t size() { return N - 1; }
};

namespace detail {

// The parts one after another, with a terminating NUL that the views below leave out.
template <StaticText... Parts>
inline constexpr auto kJoined = [] {
  std::array<char, (Parts.size() + ... + 1)> out{};
  auto at = out.begin();
  ((at = std::copy_n(Parts.chars, Parts.size(), at)), ...);
  return out;
}();

}  // namespace detail

// The parts as one text, with static storage.
template <StaticText... Parts>
inline constexpr std::string_view joined{detail::kJoined<Parts...>.data(), detail::kJoined<Parts...>.size() - 1};

}  // namespace tessaloy::types
