// SPDX-License-Identifier: GPL-2.0-or-later
// How the main window drives a load run, without a toolkit: a press of
// Start hands the port dialog's settings to the connect worker, Timer1's
// tick chooses the ROM file and starts the erase-and-upload worker, Restart
// Receiver queues a restart, Exit stops the workers and closes the port.
// Every stage runs off the window thread; its display changes reach the
// view through the front end's post. The Qt window and the native one each
// give it their view host and the few things they do differently.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "images/monitor_images.h"
#include "link/port/clock.h"
#include "link/port/port_names.h"
#include "loader/load_session.h"
#include "loader/run_watch.h"
#include "window/main_view.h"
#include "window/port_dialog.h"
#include "window/posted_display.h"
#include "window/stage_threads.h"

namespace zz::window {

// Told of each load run of the window as it ends (a press of Start up to
// the end of its stages, or to Exit), on the thread that ended it.
using RunEndHook = std::function<void(const EndedJob&)>;

// What a load run of the window reaches: the clock every wait goes through,
// the port map, the monitor images and the ROM file; and who is told of the
// end of each run (none: nobody).
struct LoadSetup {
  Clock* clock = &SystemClock();
  PortMap ports;
  ImageLookup images = BuiltInImageLookup();
  std::string rom_file = kDefaultRomFile;
  RunEndHook on_run_end;
};

// The port dialog's settings a press of Start takes to its connect worker.
struct StartSettings {
  std::uint8_t port_index = 0;
  std::uint32_t link_baud = PortDialog::kDefaultLinkBaud;
  int variant = PortDialog::kDefaultVariant;
};

// The settings of a port dialog (either window's TForm1); the defaults
// without one.
template <class Dialog>
StartSettings SettingsOf(const Dialog* dialog) {
  if (dialog == nullptr) return {};
  return {dialog->PortIndex(), dialog->LinkBaud(), dialog->TargetVariant()};
}

// What the front end does for the stages, on its window thread unless said.
class LoadStagesHost {
 public:
  virtual ~LoadStagesHost() = default;
  // From any thread: runs `change` on the window thread after the changes
  // posted before it (at once when called there).
  virtual void PostToWindow(std::function<void()> change) = 0;
  // The hand-over has chosen the ROM file: the window is drawn now, before
  // the upload worker starts.
  virtual void RedrawNow() = 0;
  // No thread could be made for a stage: the window closes (and exits).
  virtual void CloseWindow() = 0;
};

class LoadStages {
 public:
  LoadStages(MainViewHost& view_host, LoadStagesHost& host, const LoadSetup& setup);
  LoadStages(const LoadStages&) = delete;
  LoadStages& operator=(const LoadStages&) = delete;

  MainView& View() { return view_; }
  const MainView& View() const { return view_; }
  LoadSession& Session() { return *session_; }
  const LoadSession& Session() const { return *session_; }

  // The window's controls exist: a new run shown on the view (an empty
  // RomFileName, no lamp lit, FirstStart set) with the setup's ROM file.
  void Open();

  // A press of Start with `dialog`'s settings (none: the defaults).
  template <class Dialog>
  void PressStart(const Dialog* dialog) {
    if (exited_ || !view_.PressStart()) return;
    ConnectWith(SettingsOf(dialog));
  }
  // Queues the press of Start's stage on a worker (every press: the window
  // thread never runs a stage).
  void StartConnectWorker(std::function<void()> stage);
  // Timer1's tick: the hand-over's file step, then the upload worker (each
  // enabling of the timer gives one tick).
  void Timer1Timer();
  void StartUploadStage();
  void SelectRomFile();
  // A press of Restart Receiver; nothing while a stage runs (the link is
  // the stage's).
  void PressRestart();
  // Exit: nothing is usable any more, the workers stop and the port closes.
  // True when this call stopped them (false once exited).
  bool Exit();

  bool Exited() const { return exited_; }
  // A stage (or a restart) is queued or running, or its last display
  // changes are not shown yet.
  bool StageRunning() const { return running_jobs_ > 0; }

  // The workers' handles: the last press of Start's, the last
  // erase-and-upload stage's (0: none yet).
  StageThreads::Handle ConnectThread = 0;
  StageThreads::Handle UploadThread = 0;

 private:
  void ConnectWith(const StartSettings& settings);
  // A press of Start's run begins (on its worker), and it ends: the end
  // hook is told once.
  void RunBegins();
  void RunEnds(LoadOutcome outcome);
  // Queues a stage body on the workers; its handle, or 0 (and the window
  // closes) when no thread can be made.
  StageThreads::Handle StartJob(std::function<void()> job);

  LoadStagesHost& host_;
  std::string rom_file_;
  PortMap ports_;
  RunEndHook on_run_end_;
  MainView view_;
  PostedDisplay posted_;
  RunWatch watch_;  // between the run and the posted display
  // The run begun by the last press of Start, until it has ended (the
  // workers' in turn, then the window thread's after Exit has joined them).
  bool run_open_ = false;
  std::chrono::system_clock::time_point run_began_;
  Micros run_start_ = 0;
  std::unique_ptr<LoadSession> session_;
  StageThreads threads_;
  bool exited_ = false;
  int running_jobs_ = 0;
};

}  // namespace zz::window
