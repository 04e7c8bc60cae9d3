// SPDX-License-Identifier: GPL-2.0-or-later
// A posted display makes every call, in order, where the post runs it.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "window/posted_display.h"

namespace zz::window {
namespace {

class Recorder final : public SilentLoadDisplay {
 public:
  void ShowStatus(const std::string& text) override { calls.push_back("status " + text); }
  void Notice(const std::string& text) override { calls.push_back("notice " + text); }
  void RunEnded(LoadOutcome outcome, bool monitor) override {
    calls.push_back(std::string("ended ") + OutcomeName(outcome) + (monitor ? " monitor" : ""));
  }
  void HandOverDue() override { calls.push_back("due"); }
  std::vector<std::string> calls;
};

TEST(PostedDisplay, CallsArriveInOrderOnlyWhereThePostRunsThem) {
  Recorder target;
  std::deque<std::function<void()>> queue;
  PostedDisplay posted(target, [&](std::function<void()> change) { queue.push_back(std::move(change)); });
  LoadDisplay& d = posted;
  d.ShowStatus("a");
  d.Notice("why");
  d.HandOverDue();
  d.RunEnded(LoadOutcome::kVerifyFailed, true);
  EXPECT_TRUE(target.calls.empty());
  while (!queue.empty()) {
    queue.front()();
    queue.pop_front();
  }
  const std::vector<std::string> expected = {"status a", "notice why", "due", "ended verify-failed monitor"};
  EXPECT_EQ(target.calls, expected);
}

}  // namespace
}  // namespace zz::window
