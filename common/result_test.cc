#include "common/result.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using common::Err;
using common::Result;
using common::Status;

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return Err{std::string("not a digit: ") + c};
  return c - '0';
}

Result<int> sum_two(char a, char b) {
  int x = QV_TRY(parse_digit(a));
  int y = QV_TRY(parse_digit(b));
  return x + y;
}

Status check(bool good) {
  if (!good) return Err{"bad"};
  return {};
}

Status check_twice(bool a, bool b) {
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
  Result<std::string, std::string> v = std::string("value");
  Result<std::string, std::string> e = Err{std::string("error")};
  EXPECT_TRUE(v.ok());
  EXPECT_FALSE(e.ok());
  EXPECT_EQ(e.error(), "error");
}

Result<std::unique_ptr<int>> make_ptr() { return std::make_unique<int>(5); }
Result<int> deref() {
  auto p = QV_TRY(make_ptr());
  return *p;
}

TEST(Result, MoveOnlyValues) { EXPECT_EQ(*deref(), 5); }

}  // namespace
