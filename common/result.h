// Result<T, E>: a value or an error, for every expected failure in the project.
// Exceptions never cross a module boundary; errors travel as values.
//
//   Result<int> parse(std::string_view s);
//   auto n = QV_TRY(parse(s));          // returns the error from the enclosing function
//   if (auto r = parse(s); !r) log(r.error());
#pragma once

#include <cassert>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

namespace common {

// The error side, spelled at return sites: `return common::Err{"bad input"};`
template <class E>
struct Err {
  E error;
};
template <class E>
Err(E) -> Err<E>;
Err(const char*) -> Err<std::string>;

// A tagged union rather than a std::variant<T, E>: Result is instantiated for thousands of
// value types across the tree, and the variant's layered bases and visitation tables were a
// large share of every unit's template work. Copying and moving follow T and E as a variant
// would (available when both allow it).
template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(const T& v) : value_(v), ok_(true) {}
  Result(T&& v) : value_(std::move(v)), ok_(true) {}
  template <class U>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, Result>)
  Result(U&& v) : value_(std::forward<U>(v)), ok_(true) {}
  template <class F>
    requires std::is_constructible_v<E, F &&>
  Result(Err<F>&& e) : error_(std::move(e.error)), ok_(false) {}
  template <class F>
    requires std::is_constructible_v<E, const F&>
  Result(const Err<F>& e) : error_(e.error), ok_(false) {}

  Result(const Result& o)
    requires(std::is_copy_constructible_v<T> && std::is_copy_constructible_v<E>)
      : ok_(o.ok_) {
    if (ok_) ::new (static_cast<void*>(&value_)) T(o.value_);
    else ::new (static_cast<void*>(&error_)) E(o.error_);
  }
  Result(Result&& o) noexcept(std::is_nothrow_move_constructible_v<T> && std::is_nothrow_move_constructible_v<E>)
    requires(std::is_move_constructible_v<T> && std::is_move_constructible_v<E>)
      : ok_(o.ok_) {
    if (ok_) ::new (static_cast<void*>(&value_)) T(std::move(o.value_));
    else ::new (static_cast<void*>(&error_)) E(std::move(o.error_));
  }
  Result& operator=(const Result& o)
    requires(std::is_copy_constructible_v<T> && std::is_copy_constructible_v<E> &&
             std::is_copy_assignable_v<T> && std::is_copy_assignable_v<E>)
  {
    if (this == &o) return *this;
    if (ok_ && o.ok_) value_ = o.value_;
    else if (!ok_ && !o.ok_) error_ = o.error_;
    else {
      Result copy(o);
      destroy();
      construct_from(std::move(copy));
    }
    return *this;
  }
  Result& operator=(Result&& o) noexcept(std::is_nothrow_move_constructible_v<T> &&
                                         std::is_nothrow_move_constructible_v<E> &&
                                         std::is_nothrow_move_assignable_v<T> &&
                                         std::is_nothrow_move_assignable_v<E>)
    requires(std::is_move_constructible_v<T> && std::is_move_constructible_v<E> &&
             std::is_move_assignable_v<T> && std::is_move_assignable_v<E>)
  {
    if (this == &o) return *this;
    if (ok_ && o.ok_) value_ = std::move(o.value_);
    else if (!ok_ && !o.ok_) error_ = std::move(o.error_);
    else {
      destroy();
      construct_from(std::move(o));
    }
    return *this;
  }
  ~Result() { destroy(); }

  bool ok() const { return ok_; }
  bool is_err() const { return !ok_; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return value_; }
  const T& value() const& { assert(ok()); return value_; }
  T&& value() && { assert(ok()); return std::move(value_); }
  T value_or(T other) const& { return ok() ? value() : std::move(other); }

  E& error() & { assert(!ok()); return error_; }
  const E& error() const& { assert(!ok()); return error_; }
  E&& error() && { assert(!ok()); return std::move(error_); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  void destroy() {
    if (ok_) value_.~T();
    else error_.~E();
  }
  // Into storage that holds neither side.
  void construct_from(Result&& o) {
    if (o.ok_) ::new (static_cast<void*>(&value_)) T(std::move(o.value_));
    else ::new (static_cast<void*>(&error_)) E(std::move(o.error_));
    ok_ = o.ok_;
  }

  union {
    T value_;
    E error_;
  };
  bool ok_;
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
