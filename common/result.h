// Result<T, E>: a value or an error, for every expected failure in the project.
// Exceptions never cross a module boundary; errors travel as values.
//
//   Result<int> parse(std::string_view s);
//   auto n = QV_TRY(parse(s));          // returns the error from the enclosing function
//   if (auto r = parse(s); !r) log(r.error());
#pragma once

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace common {

// The error side, spelled at return sites: `return common::Err{"bad input"};`
template <class E>
struct Err {
  E error;
};
template <class E>
Err(E) -> Err<E>;
Err(const char*) -> Err<std::string>;

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(const T& v) : v_(std::in_place_index<0>, v) {}
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  template <class U>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, Result>)
  Result(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
  template <class F>
    requires std::is_constructible_v<E, F &&>
  Result(Err<F>&& e) : v_(std::in_place_index<1>, std::move(e.error)) {}
  template <class F>
    requires std::is_constructible_v<E, const F&>
  Result(const Err<F>& e) : v_(std::in_place_index<1>, e.error) {}

  bool ok() const { return v_.index() == 0; }
  bool is_err() const { return v_.index() == 1; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return *std::get_if<0>(&v_); }
  const T& value() const& { assert(ok()); return *std::get_if<0>(&v_); }
  T&& value() && { assert(ok()); return std::move(*std::get_if<0>(&v_)); }
  T value_or(T other) const& { return ok() ? value() : std::move(other); }

  E& error() & { assert(!ok()); return *std::get_if<1>(&v_); }
  const E& error() const& { assert(!ok()); return *std::get_if<1>(&v_); }
  E&& error() && { assert(!ok()); return std::move(*std::get_if<1>(&v_)); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, E> v_;
};

// Success without a value.
struct Unit {
  bool operator==(const Unit&) const = default;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  Result(Unit) {}
  template <class F>
    requires std::is_constructible_v<E, F &&>
  Result(Err<F>&& e) : err_(std::move(e.error)), failed_(true) {}
  template <class F>
    requires std::is_constructible_v<E, const F&>
  Result(const Err<F>& e) : err_(e.error), failed_(true) {}

  bool ok() const { return !failed_; }
  bool is_err() const { return failed_; }
  explicit operator bool() const { return ok(); }
  void value() const { assert(ok()); }

  E& error() & { assert(failed_); return err_; }
  const E& error() const& { assert(failed_); return err_; }
  E&& error() && { assert(failed_); return std::move(err_); }

 private:
  E err_{};
  bool failed_ = false;
};

using Status = Result<void, std::string>;

inline Status ok_status() { return {}; }

namespace detail {
template <class R>
auto take_value(R&& r) {
  if constexpr (std::is_void_v<typename std::decay_t<R>::value_type>) {
    return;
  } else {
    return std::move(r).value();
  }
}
}  // namespace detail

}  // namespace common

// Evaluates a Result expression; on failure returns its error from the enclosing function
// (which must return a Result whose error type accepts it); on success yields the value.
#define QV_TRY(...)                                                   \
  ({                                                                  \
    auto&& qv_try_result_ = (__VA_ARGS__);                            \
    if (!qv_try_result_) return ::common::Err{std::move(qv_try_result_).error()}; \
    ::common::detail::take_value(std::move(qv_try_result_));          \
  })
