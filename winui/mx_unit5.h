// SPDX-License-Identifier: GPL-2.0-or-later
// mx_unit5 — the main window (TForm5), native: Start, Exit and Restart
// Receiver, the status line with the detail under it, the progress bar and
// the six lamps. It draws what its view (window/) says; the run's stages
// execute on worker threads, their display changes are posted to the
// window's thread, and the hand-over tick runs there.
#pragma once

#include "winui/win_forms.h"

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "images/monitor_images.h"
#include "link/port/clock.h"
#include "link/port/port_names.h"
#include "loader/load_session.h"
#include "window/form_layout.h"
#include "window/main_view.h"
#include "window/posted_display.h"
#include "window/stage_threads.h"

namespace zz::winui {

class TForm1;

// What a load run of the window reaches.
struct LoadSetup {
  Clock* clock = &SystemClock();
  PortMap ports;
  ImageLookup images = BuiltInImageLookup();
  std::string rom_file = kDefaultRomFile;
};

class TForm5 final : private window::MainViewHost {
 public:
  static constexpr int kLamps = window::kLamps;
  static constexpr wchar_t kClass[] = L"TForm5";
  // Control ids (a tool reading the window finds them by these).
  enum Id : int {
    kLabel7Id = 7,
    kMemo1Id = 10,
    kDetailLineId = 11,
    kHintLineId = 12,
    kProgressBar1Id = 13,
    kButton1Id = 21,
    kButton6Id = 26,
    kButton4Id = 24,
    kFirstShapeId = 31,  // Shape1 to Shape6: 31 to 36
    kFirstLabelId = 41,  // Label1 to Label6: 41 to 46
  };

  TForm5(std::string command_line, LoadSetup setup);
  ~TForm5() override;
  TForm5(const TForm5&) = delete;
  TForm5& operator=(const TForm5&) = delete;

  static void RegisterClass(HINSTANCE instance);
  // Makes the window, hidden.
  bool Create();
  void SetPortDialog(TForm1* port_dialog) { port_dialog_ = port_dialog; }
  void SetPortLabel(const std::string& text);
  // OK of the port dialog: enabled, shown, the focus where the view says.
  void ShowAndFocus();

  // Event handlers.
  void Button1Click();  // Start
  void Button4Click();  // Exit
  void Button6Click();  // Restart Receiver
  void Timer1Timer();
  void FormClose();

  void StartConnectWorker(std::function<void()> stage);
  void SelectRomFile();
  void StartUploadStage();

  bool StageRunning() const { return running_jobs_ > 0; }
  LoadSession& Session() { return *session_; }
  const window::MainView& View() const { return view_; }

  window::StageThreads::Handle ConnectThread = 0;
  window::StageThreads::Handle UploadThread = 0;

  // Controls.
  HWND Form5 = nullptr;
  HWND Label7 = nullptr;
  HWND Memo1 = nullptr;
  HWND DetailLine = nullptr;
  HWND HintLine = nullptr;
  HWND ProgressBar1 = nullptr;
  HWND Button1 = nullptr;
  HWND Button6 = nullptr;
  HWND Button4 = nullptr;
  std::array<HWND, kLamps> Shapes{};  // Shape1 to Shape6
  std::array<HWND, kLamps> Labels{};  // Label1 to Label6
  KeyRules Keys() const { return {Form5, Button1, nullptr, nullptr}; }

 private:
  window::MainView view_;

 public:
  // The hand-over tick: its interval passes on the load run's clock.
  window::HandOverTimer& Timer1;

 private:
  // MainViewHost.
  void DrawStatus(const window::MainViewState& state) override;
  void DrawDetail(const window::MainViewState& state) override;
  void DrawLamp(int n, bool green) override;
  void DrawProgress(const window::MainViewState& state) override;
  void DrawButtons(const window::MainViewState& state) override;
  void FocusStart() override;
  void ReleaseFocus() override;
  void Timer1Due() override;

  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  void Paint();
  void BuildControls();
  // Runs `change` on the window's thread, after those posted before.
  void OnGui(std::function<void()> change);
  void RunPosted();
  window::StageThreads::Handle StartJob(std::function<void()> job);
  void AutoStart();

  std::string command_line_;
  LoadSetup setup_;
  TForm1* port_dialog_ = nullptr;
  window::PostedDisplay posted_;
  std::unique_ptr<LoadSession> session_;
  window::StageThreads threads_;
  DWORD gui_thread_ = 0;
  std::mutex posted_mutex_;
  std::deque<std::function<void()>> posted_changes_;
  HFONT font_ = nullptr;
  HFONT restart_font_ = nullptr;
  HFONT detail_font_ = nullptr;
  HBRUSH group_brush_ = nullptr;
  HWND tooltips_ = nullptr;
  bool auto_start_done_ = false;
  bool shown_once_ = false;
  bool exited_ = false;
  int running_jobs_ = 0;
};

}  // namespace zz::winui
