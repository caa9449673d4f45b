/*
 * Checks Result at run time and, through static_asserts, at compile time. Small helpers return or
 * pass on results through QV_TRY, and the tests look at what reaches the caller; the later ones
 * exercise assignment between the two sides and storage of results that can only be moved.
 */
#include "common/result.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using common::Err;
using common::Result;
using common::Status;

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return Err{std::string("not a digit: ") + c};
  return c - '0';
}

Result<int> sum_two(char a, char b) {
  // On failure QV_TRY returns from sum_two itself, so `b` is not parsed once `a` has failed.
  int x = QV_TRY(parse_digit(a));
  int y = QV_TRY(parse_digit(b));
  return x + y;
}

Status check(bool good) {
  // A string literal becomes Err<std::string> through the deduction guide for const char*.
  if (!good) return Err{"bad"};
  return {};
}

Status check_twice(bool a, bool b) {
  // With a Status the macro yields nothing and stands as a plain statement.
  QV_TRY(check(a));
  QV_TRY(check(b));
  return {};
}

TEST(Result, ValueAndErrorPropagate) {
  EXPECT_EQ(*sum_two('3', '4'), 7);
  auto r = sum_two('3', 'x');
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "not a digit: x");
  EXPECT_TRUE(check_twice(true, true).ok());
  EXPECT_EQ(check_twice(true, false).error(), "bad");
}

TEST(Result, SameValueAndErrorTypeStayApart) {
  // With T and E the same type, only the Err wrapper tells which side is meant.
  Result<std::string, std::string> v = std::string("value");
  Result<std::string, std::string> e = Err{std::string("error")};
  EXPECT_TRUE(v.ok());
  EXPECT_FALSE(e.ok());
  EXPECT_EQ(e.error(), "error");
}

Result<std::unique_ptr<int>> make_ptr() { return std::make_unique<int>(5); }
Result<int> deref() {
  // The pointer has to be moved out of the temporary result; a copy here would not compile.
  auto p = QV_TRY(make_ptr());
  return *p;
}

TEST(Result, MoveOnlyValues) { EXPECT_EQ(*deref(), 5); }

// Copying and moving are there exactly when both sides allow them, as for a variant.
static_assert(std::is_copy_constructible_v<Result<std::string>>);
// These hold because the copy members carry requires clauses; without them the trait would report
// a copy whose body cannot compile.
static_assert(!std::is_copy_constructible_v<Result<std::unique_ptr<int>>>);
static_assert(!std::is_copy_assignable_v<Result<std::unique_ptr<int>>>);
static_assert(std::is_move_assignable_v<Result<std::unique_ptr<int>>>);
static_assert(std::is_nothrow_move_constructible_v<Result<std::vector<int>>>);

// Every pair of states, copied and moved over each other: the side held afterwards is the
// source's, with its contents, and the source of a copy keeps its own.
TEST(Result, AssignmentTakesTheSourcesSide) {
  using R = Result<std::vector<int>>;
  const R values[] = {std::vector<int>{1, 2, 3}, R(Err{std::string("broken")})};
  for (const R& to : values) {
    for (const R& from : values) {
      // Equal sides go through the held type's own assignment; different sides destroy one member
      // of the union and construct the other.
      R copied = to;
      copied = from;
      R moved = to;
      // Moving needs a source it may empty, and `from` is still compared against below.
      R source = from;
      moved = std::move(source);
      for (const R* r : std::initializer_list<const R*>{&copied, &moved, &from}) {
        ASSERT_EQ(r->ok(), from.ok());
        if (from.ok()) EXPECT_EQ(r->value(), from.value());
        else EXPECT_EQ(r->error(), from.error());
      }
    }
  }
  R self = std::vector<int>{7};
  const R& alias = self;
  // The right side is the same object under another name, so the contents must survive
  // self-assignment.
  self = alias;
  EXPECT_EQ(self.value(), std::vector<int>{7});
}

// Results of move-only values reallocate inside a vector by moving.
TEST(Result, MoveOnlyResultsLiveInVectors) {
  std::vector<Result<std::unique_ptr<int>>> held;
  // Nothing is reserved, so the vector has to grow with both kinds inside: odd indexes hold
  // values, even ones errors.
  for (int i = 0; i < 40; ++i) {
    if (i % 2) held.push_back(std::make_unique<int>(i));
    else held.push_back(Err{std::to_string(i)});
  }
  for (int i = 0; i < 40; ++i) {
    if (i % 2) EXPECT_EQ(*held[i].value(), i);
    else EXPECT_EQ(held[i].error(), std::to_string(i));
  }
}

}  // namespace
