// SPDX-License-Identifier: GPL-2.0-or-later
// What the main window (TForm5) shows and when, without a toolkit: the
// status line, the detail under it, the six lamps, the progress bar, which
// buttons are usable, where the focus goes, and Timer1, the hand-over tick.
// A front end feeds it the load run's display calls on its window thread
// and draws what its host interface is told; the Qt window and a native
// one share it.
#pragma once

#include <array>
#include <string>

#include "loader/load_display.h"
#include "loader/load_run.h"

namespace zz::window {

// The detail line's hint after a run that left the board in its monitor:
// a new wake-up does not reach it.
inline constexpr char kMonitorStillRuns[] = "the board still runs the monitor: switch it off and on, then press Start";

inline constexpr int kLamps = 6;

struct MainViewState {
  std::string status;
  // The fault behind the status line (the latest of the run), every detail
  // the run gave, and what to do next.
  std::string detail;
  std::string all_details;
  std::string hint;
  std::array<bool, kLamps> lamps{};  // green: Shape1 to Shape6
  bool progress_visible = true;
  int progress_min = 0;
  int progress_max = 100;
  int progress_pos = 0;
  bool start_enabled = true;
  bool restart_enabled = false;
  bool restart_shown = false;
};

// Timer1: one tick per enabling, Interval ms after the connect stage has
// started the monitor. The interval passes on the load run's clock (the run
// waits it); the tick runs on the window's thread.
class HandOverTimer {
 public:
  static constexpr int kInterval = LoadRun::kHandOverMillis;

  int Interval() const { return kInterval; }
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool on) { enabled_ = on; }
  // A held timer keeps a due tick until it is given by hand (tests step
  // through the stages with it).
  void Hold(bool on) { held_ = on; }
  // The interval has passed: true when the tick runs now.
  bool Due() const { return enabled_ && !held_; }

 private:
  bool enabled_ = false;
  bool held_ = false;
};

// What the front end does for the view, on its window thread.
class MainViewHost {
 public:
  virtual ~MainViewHost() = default;
  virtual void DrawStatus(const MainViewState& state) = 0;
  virtual void DrawDetail(const MainViewState& state) = 0;
  // Lamp `n` (1 to 6).
  virtual void DrawLamp(int n, bool green) = 0;
  virtual void DrawProgress(const MainViewState& state) = 0;
  virtual void DrawButtons(const MainViewState& state) = 0;
  virtual void FocusStart() = 0;
  // No button keeps the focus (Start is about to be disabled: the focus must
  // not move on to Exit, where a key press would end the program).
  virtual void ReleaseFocus() = 0;
  // Timer1 ticks: the front end runs Timer1Timer.
  virtual void Timer1Due() = 0;
};

// The main window's decisions. Every call on the window thread.
class MainView final : public LoadDisplay {
 public:
  explicit MainView(MainViewHost& host) : host_(host) {}

  const MainViewState& State() const { return state_; }
  HandOverTimer Timer1;

  // The window is first shown: the focus on Start.
  void Shown();
  // A press of Start: false when Start is not usable; else Start is disabled
  // and the last run's details go.
  bool PressStart();
  // A press of Restart Receiver: false when it is not usable.
  bool PressRestart();
  // Timer1's tick: false when the timer was not enabled (each enabling gives
  // one tick).
  bool Timer1Timer();
  // Exit: nothing is usable any more.
  void Exit();

  // LoadDisplay.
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
  void SetStart(bool enabled);
  void FocusStartAfterRun();

  MainViewHost& host_;
  MainViewState state_;
  bool exited_ = false;
  // An erase has begun since the last completed load: the flash may not
  // hold a ROM, and Restart Receiver would start whatever it holds.
  bool flash_in_doubt_ = false;
  // The last run that reached the board left it in its monitor.
  bool monitor_left_running_ = false;
  bool reached_board_ = false;  // this run's wake-up was answered
  bool run_ended_ = false;
};

}  // namespace zz::window
