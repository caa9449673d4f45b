// Texts joined by the compiler, so that a catalogue can spell a shared fragment once and still
// offer each full text as a constant (for declarations, comparisons and switch tables) that
// costs no more than a string literal:
//
//   inline constexpr Literal kPackage = "com.example.";
//   inline constexpr std::string_view kTag = joined<kPackage, "Tag">;  // "com.example.Tag"
//
// A joined text is itself a Literal, so it can be a part of a later join. Constants only;
// any thread. The copies are plain loops: the compiler evaluates them with less work than
// std::copy_n, in every unit that includes a catalogue, and needs no <algorithm> for them.
#pragma once

#include <cstddef>
#include <string_view>

namespace common::text {

// A string literal held by value, so that it can be a template argument. Reads as a
// std::string_view wherever one is wanted; the view leaves out the terminating NUL, which
// stays in place for callers that hand the bytes on as a C string.
template <std::size_t N>
struct Literal {
  char chars[N]{};
  constexpr Literal() = default;
  constexpr Literal(const char (&text)[N]) {
    for (std::size_t i = 0; i < N; ++i) chars[i] = text[i];
  }
  static constexpr std::size_t size() { return N - 1; }
  constexpr operator std::string_view() const { return {chars, N - 1}; }
};

namespace detail {
constexpr void append(char* out, std::size_t& at, const char* part, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) out[at++] = part[i];
}

template <Literal... Parts>
constexpr auto concat() {
  Literal<(std::size_t{0} + ... + Parts.size()) + 1> out;
  std::size_t at = 0;
  ((append(out.chars, at, Parts.chars, Parts.size())), ...);
  return out;
}
}  // namespace detail

// The parts one after the other, as one literal with static storage: the same parts give the
// same storage, however many constants name the text.
template <Literal... Parts>
inline constexpr auto joined = detail::concat<Parts...>();

}  // namespace common::text
