// SPDX-License-Identifier: GPL-2.0-or-later
// mx_unit5 — the main window (TForm5): Start, Exit and Restart Receiver, the
// status line, the progress bar and six lamps that show how far a load run
// has come. It shows what the load run reports (LoadDisplay); the run's
// verbs execute on worker threads, the hand-over tick on the GUI thread.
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
#include "ui/stage_threads.h"

class QFrame;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;
class QTimer;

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
// line, progress bar and lamps.
class TForm5 final : public QWidget, private LoadDisplay {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 573;
  static constexpr int kClientHeight = 340;
  static constexpr int kLamps = 6;

  TForm5(std::string command_line, LoadSetup setup, QWidget* parent = nullptr);
  ~TForm5() override;

  // The port dialog whose settings the load runs read and whose closing
  // ends the program.
  void SetPortDialog(TForm1* port_dialog);
  void SetPortLabel(const QString& text);

  // Event handlers.
  void Button1Click();  // Start
  void Button4Click();  // Exit
  void Button6Click();  // Restart Receiver
  void Timer1Timer();

  // Window operations (GUI thread).
  void RefreshLamps() { session_->RefreshLamps(); }
  void ClearLamps() { session_->ClearLamps(); }
  void ShowProgress(int minimum, int maximum) { session_->ShowProgress(minimum, maximum); }
  void BlinkUploadLamp() { session_->BlinkUploadLamp(); }

  bool FirstStart() const { return session_->FirstStart(); }
  bool AutoStartDone() const { return auto_start_done_; }
  // A stage (or a restart) is queued or running, or its last display
  // changes are not shown yet.
  bool StageRunning() const { return running_jobs_ > 0; }
  // The load session of the window's port.
  LoadSession& Session() { return *session_; }
  // The lamp `n` (1 to 6, Shape1 to Shape6).
  TShape* Shape(int n) const { return shapes_[static_cast<std::size_t>(n - 1)]; }
  QLabel* LampLabel(int n) const { return lamp_labels_[static_cast<std::size_t>(n - 1)]; }

  // Controls.
  QFrame* Panel1 = nullptr;
  QLabel* Label7 = nullptr;
  QGroupBox* GroupBox1 = nullptr;
  QFrame* Panel2 = nullptr;
  QTextEdit* Memo1 = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button6 = nullptr;
  QPushButton* Button4 = nullptr;
  QFrame* Panel3 = nullptr;
  QTimer* Timer1 = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // LoadDisplay: called by the load run on any thread; each change is
  // carried out on the GUI thread, in order, and shown at once.
  void ShowStatus(const std::string& text) override;
  void PaintLamps(const LampFlags& lamps) override;
  void PaintUploadLamp(bool green) override;
  void ShowProgressBar(bool visible) override;
  void SetProgressRange(int minimum, int maximum) override;
  void SetProgressPosition(int position) override;
  void SetStartEnabled(bool enabled) override;
  void EnableRestart() override;
  void HandOverDue() override;
  void Notice(const std::string& text) override;

  void BuildControls();
  void OnGui(std::function<void()> change);
  // Queues a stage body on the worker threads; false (and the window
  // closes) when no thread can be made.
  bool StartJob(std::function<void()> job);
  void StartUploadStage();
  void AutoStart();

  std::string command_line_;
  LoadSetup setup_;
  QPointer<TForm1> port_dialog_;
  std::unique_ptr<LoadSession> session_;
  StageThreads threads_;
  std::array<TShape*, kLamps> shapes_{};
  std::array<QLabel*, kLamps> lamp_labels_{};
  bool auto_start_done_ = false;
  bool shown_once_ = false;
  bool exited_ = false;
  int running_jobs_ = 0;
};

}  // namespace zz::ui
