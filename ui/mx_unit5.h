// SPDX-License-Identifier: GPL-2.0-or-later
// mx_unit5 — the main window (TForm5): Start, Exit and Restart Receiver, the
// status line with the detail under it, the progress bar and six lamps that
// show how far a load run has come. It draws what its view (window/) says;
// the run's verbs execute on worker threads, the hand-over tick on the GUI
// thread.
#pragma once

#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "images/monitor_images.h"
#include "link/port/clock.h"
#include "link/port/port_names.h"
#include "loader/load_session.h"
#include "window/form_layout.h"
#include "window/main_view.h"
#include "window/posted_display.h"
#include "window/stage_threads.h"

class QFrame;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;

namespace zz::ui {

class TForm1;
class TShape;

// What a load run of the window reaches: the clock every wait goes through,
// the port map, the monitor images and the ROM file.
struct LoadSetup {
  Clock* clock = &SystemClock();
  PortMap ports;
  ImageLookup images = BuiltInImageLookup();
  std::string rom_file = kDefaultRomFile;
};

// The main window: one load run's Start, Exit and Restart Receiver, status
// line, detail line, progress bar and lamps.
class TForm5 final : public QWidget, private window::MainViewHost {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = window::form5::kClientWidth;
  static constexpr int kClientHeight = window::form5::kClientHeight;
  static constexpr int kLamps = window::kLamps;

  TForm5(std::string command_line, LoadSetup setup, QWidget* parent = nullptr);
  ~TForm5() override;

  // The port dialog whose settings the load runs read and whose closing
  // ends the program.
  void SetPortDialog(TForm1* port_dialog);
  void SetPortLabel(const QString& text);
  // The window has been shown and activated: the focus goes where the view
  // says (Start).
  void TakeFocus();

  // Event handlers.
  void Button1Click();  // Start
  void Button4Click();  // Exit
  void Button6Click();  // Restart Receiver
  void Timer1Timer();
  void FormClose();

  // The press of Start's stage on a worker (every press: the GUI thread
  // never runs a stage); the hand-over's file step; the erase-and-upload
  // worker.
  void StartConnectWorker(std::function<void()> stage);
  void SelectRomFile();
  void StartUploadStage();

  // Window operations (GUI thread).
  void RefreshLamps() { session_->RefreshLamps(); }
  void ClearLamps() { session_->ClearLamps(); }
  void ShowProgress(int minimum, int maximum) { session_->ShowProgress(minimum, maximum); }
  void BlinkUploadLamp() { session_->BlinkUploadLamp(); }
  int BlinkPhase() const { return session_->BlinkPhase(); }

  bool FirstStart() const { return session_->FirstStart(); }
  bool AutoStartDone() const { return auto_start_done_; }
  // A stage (or a restart) is queued or running, or its last display
  // changes are not shown yet.
  bool StageRunning() const { return running_jobs_ > 0; }
  // The load session of the window's port, and what the window shows.
  LoadSession& Session() { return *session_; }
  const window::MainView& View() const { return view_; }
  // The lamp `n` (1 to 6, Shape1 to Shape6).
  TShape* Shape(int n) const { return shapes_[static_cast<std::size_t>(n - 1)]; }
  QLabel* LampLabel(int n) const { return lamp_labels_[static_cast<std::size_t>(n - 1)]; }

  // The workers' handles: the last press of Start's, the last
  // erase-and-upload stage's (0: none yet).
  window::StageThreads::Handle ConnectThread = 0;
  window::StageThreads::Handle UploadThread = 0;

  // Controls.
  QFrame* Panel1 = nullptr;
  QLabel* Label7 = nullptr;
  QGroupBox* GroupBox1 = nullptr;
  QFrame* Panel2 = nullptr;
  QTextEdit* Memo1 = nullptr;
  QLabel* DetailLine = nullptr;  // the fault behind the status line
  QLabel* HintLine = nullptr;    // what the operator does next
  QProgressBar* ProgressBar1 = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button6 = nullptr;
  QPushButton* Button4 = nullptr;
  QFrame* Panel3 = nullptr;
  TShape* Shape1 = nullptr;
  TShape* Shape2 = nullptr;
  TShape* Shape3 = nullptr;
  TShape* Shape4 = nullptr;
  TShape* Shape5 = nullptr;
  TShape* Shape6 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* Label5 = nullptr;
  QLabel* Label6 = nullptr;

 private:
  window::MainView view_;

 public:
  // The hand-over tick: its interval passes on the load run's clock.
  window::HandOverTimer& Timer1;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // MainViewHost: what the view has the window draw and do.
  void DrawStatus(const window::MainViewState& state) override;
  void DrawDetail(const window::MainViewState& state) override;
  void DrawLamp(int n, bool green) override;
  void DrawProgress(const window::MainViewState& state) override;
  void DrawButtons(const window::MainViewState& state) override;
  void FocusStart() override;
  void ReleaseFocus() override;
  void Timer1Due() override;

  void BuildControls();
  void OnGui(std::function<void()> change);
  // Queues a stage body on the worker threads; its handle, or 0 (and the
  // window closes) when no thread can be made.
  window::StageThreads::Handle StartJob(std::function<void()> job);
  void AutoStart();

  std::string command_line_;
  LoadSetup setup_;
  QPointer<TForm1> port_dialog_;
  window::PostedDisplay posted_;
  std::unique_ptr<LoadSession> session_;
  window::StageThreads threads_;
  std::array<TShape*, kLamps> shapes_{};
  std::array<QLabel*, kLamps> lamp_labels_{};
  bool auto_start_done_ = false;
  bool shown_once_ = false;
  bool exited_ = false;
  int running_jobs_ = 0;
};

}  // namespace zz::ui
