// SPDX-License-Identifier: GPL-2.0-or-later
// The load run calls its display on the thread of its stage; a window shows
// each change on its own thread. A PostedDisplay hands every call, in
// order, to the window thread through the front end's `post` and makes it
// there on the display it stands for.
#pragma once

#include <functional>
#include <string>

#include "loader/load_display.h"

namespace zz::window {

class PostedDisplay final : public LoadDisplay {
 public:
  // Runs the change on the window thread, after the changes posted before
  // it (at once when called there).
  using Post = std::function<void(std::function<void()>)>;

  PostedDisplay(LoadDisplay& target, Post post) : target_(target), post_(std::move(post)) {}

  void ShowStatus(const std::string& text) override;
  void PaintLamps(const LampFlags& lamps) override;
  void PaintUploadLamp(bool green) override;
  void ShowProgressBar(bool visible) override;
  void SetProgressRange(int minimum, int maximum) override;
  void SetProgressPosition(int position) override;
  void SetStartEnabled(bool enabled) override;
  void EnableRestart() override;
  void HandOverDue() override;
  void StageBegins(LoadStage stage) override;
  void Notice(const std::string& text) override;
  void RunEnded(LoadOutcome outcome, bool monitor_running) override;

 private:
  LoadDisplay& target_;
  Post post_;
};

}  // namespace zz::window
