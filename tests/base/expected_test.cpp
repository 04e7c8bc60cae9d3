// SPDX-License-Identifier: GPL-2.0-or-later
#include "base/expected.h"

#include <gtest/gtest.h>

#include <memory>

namespace zz {
namespace {

// Tests Expected and Status through small functions that return either a value or an Unexpected
// reason. The cases check both outcomes, move-only contents and implicit conversions into the held
// type.
Expected<int> Half(int n) {
  if (n % 2 != 0) return Unexpected(std::to_string(n) + " is odd");
  return n / 2;
}

Status Even(int n) {
  if (n % 2 != 0) return Unexpected("odd");
  // Empty braces make the successful Status, which tests as true.
  return {};
}

TEST(Expected, CarriesTheValueOrTheReason) {
  const Expected<int> ok = Half(8);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 4);
  // The reason can be read on a success too, and is empty.
  EXPECT_EQ(ok.error(), "");
  const Expected<int> no = Half(7);
  ASSERT_FALSE(no);
  EXPECT_EQ(no.error(), "7 is odd");
  EXPECT_EQ(no.value_or(-1), -1);
  EXPECT_TRUE(Even(2));
  EXPECT_EQ(Even(3).error(), "odd");
}

TEST(Expected, HoldsMoveOnlyValuesAndStringValues) {
  Expected<std::unique_ptr<int>> p = std::make_unique<int>(5);
  // Moving the Expected lets the dereference yield a unique_ptr that can be moved from; a copy
  // would not compile.
  std::unique_ptr<int> taken = *std::move(p);
  EXPECT_EQ(*taken, 5);
  // A string value is a value, not a reason.
  const Expected<std::string> s = std::string("text");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->size(), 4u);
  const Expected<std::string> refused = Unexpected("why");
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.error(), "why");
}

struct Shape {
  virtual ~Shape() = default;
  virtual int Sides() const = 0;
};
struct Square : Shape {
  int Sides() const override { return 4; }
};

Expected<std::unique_ptr<Shape>> Make(bool square) {
  if (!square) return Unexpected("no shape");
  return std::make_unique<Square>();  // converts as the unique_ptr does
}

TEST(Expected, TakesWhatConvertsToItsValue) {
  Expected<std::unique_ptr<Shape>> made = Make(true);
  ASSERT_TRUE(made);
  EXPECT_EQ((*made)->Sides(), 4);
  EXPECT_EQ(Make(false).error(), "no shape");
  // A bare literal must become the string value, although Unexpected also takes a literal as its
  // reason.
  const Expected<std::string> literal = "text";
  ASSERT_TRUE(literal);
  EXPECT_EQ(*literal, "text");
}

}  // namespace
}  // namespace zz
