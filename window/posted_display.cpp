// SPDX-License-Identifier: GPL-2.0-or-later
#include "window/posted_display.h"

namespace zz::window {

void PostedDisplay::ShowStatus(const std::string& text) {
  post_([this, text] { target_.ShowStatus(text); });
}
void PostedDisplay::PaintLamps(const LampFlags& lamps) {
  post_([this, lamps] { target_.PaintLamps(lamps); });
}
void PostedDisplay::PaintUploadLamp(bool green) {
  post_([this, green] { target_.PaintUploadLamp(green); });
}
void PostedDisplay::ShowProgressBar(bool visible) {
  post_([this, visible] { target_.ShowProgressBar(visible); });
}
void PostedDisplay::SetProgressRange(int minimum, int maximum) {
  post_([this, minimum, maximum] { target_.SetProgressRange(minimum, maximum); });
}
void PostedDisplay::SetProgressPosition(int position) {
  post_([this, position] { target_.SetProgressPosition(position); });
}
void PostedDisplay::SetStartEnabled(bool enabled) {
  post_([this, enabled] { target_.SetStartEnabled(enabled); });
}
void PostedDisplay::EnableRestart() {
  post_([this] { target_.EnableRestart(); });
}
void PostedDisplay::HandOverDue() {
  post_([this] { target_.HandOverDue(); });
}
void PostedDisplay::StageBegins(LoadStage stage) {
  post_([this, stage] { target_.StageBegins(stage); });
}
void PostedDisplay::Notice(const std::string& text) {
  post_([this, text] { target_.Notice(text); });
}
void PostedDisplay::RunEnded(LoadOutcome outcome, bool monitor_running) {
  post_([this, outcome, monitor_running] { target_.RunEnded(outcome, monitor_running); });
}

}  // namespace zz::window
