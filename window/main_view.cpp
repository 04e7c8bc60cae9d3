// SPDX-License-Identifier: GPL-2.0-or-later
#include "window/main_view.h"

namespace zz::window {

void MainView::Shown() {
  if (state_.start_enabled) host_.FocusStart();
}

bool MainView::PressStart() {
  if (exited_ || !state_.start_enabled) return false;
  // Disabled at once, so a second press cannot queue a second run; the run
  // disables it too as its connect stage begins.
  SetStart(false);
  run_ended_ = false;
  reached_board_ = false;
  state_.detail.clear();
  state_.all_details.clear();
  state_.hint.clear();
  host_.DrawDetail(state_);
  return true;
}

bool MainView::PressRestart() {
  if (exited_ || !state_.restart_enabled) return false;
  // The board runs its firmware from now on.
  monitor_left_running_ = false;
  return true;
}

bool MainView::Timer1Timer() {
  if (exited_ || !Timer1.Enabled()) return false;
  Timer1.SetEnabled(false);
  return true;
}

void MainView::Exit() {
  exited_ = true;
  Timer1.SetEnabled(false);
  state_.start_enabled = false;
  state_.restart_enabled = false;
  host_.DrawButtons(state_);
}

void MainView::SetStart(bool enabled) {
  enabled = enabled && !exited_;
  if (!enabled) host_.ReleaseFocus();
  state_.start_enabled = enabled;
  host_.DrawButtons(state_);
}

void MainView::FocusStartAfterRun() {
  if (run_ended_ && state_.start_enabled) host_.FocusStart();
}

// --- what the load run shows ------------------------------------------------------

void MainView::ShowStatus(const std::string& text) {
  state_.status = text;
  host_.DrawStatus(state_);
}

void MainView::PaintLamps(const LampFlags& f) {
  state_.lamps = {f.ConnectionEstablished, f.DaemonRunning, f.RomFileSelected,
                  f.FlashErased,           f.UploadInProgress, f.UploadCompleted};
  for (int n = 1; n <= kLamps; ++n) host_.DrawLamp(n, state_.lamps[static_cast<std::size_t>(n - 1)]);
}

void MainView::PaintUploadLamp(bool green) {
  state_.lamps[4] = green;
  host_.DrawLamp(5, green);
}

void MainView::ShowProgressBar(bool visible) {
  state_.progress_visible = visible;
  host_.DrawProgress(state_);
}

void MainView::SetProgressRange(int minimum, int maximum) {
  state_.progress_min = minimum;
  state_.progress_max = maximum;
  host_.DrawProgress(state_);
}

void MainView::SetProgressPosition(int position) {
  state_.progress_pos = position;
  host_.DrawProgress(state_);
}

void MainView::SetStartEnabled(bool enabled) {
  SetStart(enabled);
  FocusStartAfterRun();
}

void MainView::EnableRestart() {
  // A load that has erased the flash and not completed leaves it disabled:
  // the board would start from a flash that does not hold the ROM.
  if (exited_ || flash_in_doubt_) return;
  state_.restart_enabled = true;
  state_.restart_shown = true;
  host_.DrawButtons(state_);
}

void MainView::HandOverDue() {
  if (!exited_ && Timer1.Due()) host_.Timer1Due();
}

void MainView::StageBegins(LoadStage stage) {
  switch (stage) {
    case LoadStage::kDownload: reached_board_ = true; break;
    case LoadStage::kHandOver: Timer1.SetEnabled(!exited_); break;
    case LoadStage::kErase:
      flash_in_doubt_ = true;
      if (state_.restart_enabled) {
        state_.restart_enabled = false;
        host_.DrawButtons(state_);
      }
      break;
    default: break;
  }
}

void MainView::Notice(const std::string& text) {
  state_.detail = text;
  if (!state_.all_details.empty()) state_.all_details += '\n';
  state_.all_details += text;
}

void MainView::RunEnded(LoadOutcome outcome, bool monitor_running) {
  run_ended_ = true;
  // A run that did not reach the board tells nothing new of it.
  if (monitor_running || reached_board_) monitor_left_running_ = monitor_running;
  if (outcome == LoadOutcome::kCompleted) {
    flash_in_doubt_ = false;
    state_.detail.clear();
    state_.hint.clear();
  } else {
    state_.hint = monitor_left_running_ ? kMonitorStillRuns : "";
  }
  host_.DrawDetail(state_);
  FocusStartAfterRun();
}

}  // namespace zz::window
