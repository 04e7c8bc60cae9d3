// SPDX-License-Identifier: GPL-2.0-or-later
#include "winui/mx_unit5.h"

#include <commctrl.h>

#include "window/port_dialog.h"
#include "winui/mx_win.h"

namespace zz::winui {
namespace {

using namespace window::form5;

constexpr UINT kPosted = WM_APP + 1;     // display changes of the workers are queued
constexpr UINT kAutoStart = WM_APP + 2;  // the unattended press of Start
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;

// Where each layout parent lies on the window.
constexpr int kGroupX = kPanel1.x + kGroupBox1.x;
constexpr int kGroupY = kPanel1.y + kGroupBox1.y;
constexpr int kPanel2X = kGroupX + kPanel2.x;
constexpr int kPanel2Y = kGroupY + kPanel2.y;
constexpr int kPanel3X = kPanel1.x + kPanel3.x;
constexpr int kPanel3Y = kPanel1.y + kPanel3.y;

void SunkenPanel(HDC dc, const window::Box& box, int dx, int dy) {
  RECT r = ScaledRect(box, dx, dy);
  DrawEdge(dc, &r, BDR_SUNKENINNER, BF_RECT);
}

}  // namespace

TForm5::TForm5(std::string command_line, LoadSetup setup)
    : view_(static_cast<window::MainViewHost&>(*this)),
      Timer1(view_.Timer1),
      command_line_(std::move(command_line)),
      setup_(std::move(setup)),
      posted_(view_, [this](std::function<void()> change) { OnGui(std::move(change)); }),
      session_(std::make_unique<LoadSession>(*setup_.clock, setup_.ports, setup_.images)),
      threads_(session_->GetClock()),
      gui_thread_(GetCurrentThreadId()) {}

TForm5::~TForm5() {
  Button4Click();
  if (Form5 != nullptr) DestroyWindow(Form5);
  for (HGDIOBJ o : {static_cast<HGDIOBJ>(font_), static_cast<HGDIOBJ>(restart_font_),
                    static_cast<HGDIOBJ>(detail_font_), static_cast<HGDIOBJ>(group_brush_)}) {
    if (o != nullptr) DeleteObject(o);
  }
}

void TForm5::RegisterClass(HINSTANCE instance) {
  WNDCLASSEXW c{};
  c.cbSize = sizeof c;
  c.lpfnWndProc = Proc;
  c.hInstance = instance;
  c.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  c.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  c.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  c.lpszClassName = kClass;
  RegisterClassExW(&c);
}

bool TForm5::Create() {
  font_ = FormFont(kFontPixels);
  restart_font_ = FormFont(kRestartFontPixels);
  detail_font_ = FormFont(kDetailFontPixels);
  group_brush_ = CreateSolidBrush(ColourOf(window::kGroupColour));
  Form5 = TopWindow(kClass, kCaption, kStyle, kClientWidth, kClientHeight, this);
  if (Form5 == nullptr) return false;
  BuildControls();
  // An empty RomFileName, no lamp lit (ClearLamps), FirstStart set.
  session_->NewRun(posted_);
  session_->SetRomFile(setup_.rom_file);
  return true;
}

void TForm5::BuildControls() {
  const DWORD shown = WS_VISIBLE;
  // The tab order is the order of creation: Start, Restart Receiver, Exit.
  Button1 = Child(Form5, L"BUTTON", kStartCaption, shown | WS_TABSTOP | BS_DEFPUSHBUTTON, kButton1, kButton1Id, font_,
                  kPanel1.x, kPanel1.y);
  // Hidden and disabled at creation; two lines where the caption is wider
  // than the button.
  Button6 = Child(Form5, L"BUTTON", kRestartCaption, WS_TABSTOP | WS_DISABLED | BS_PUSHBUTTON | BS_MULTILINE, kButton6,
                  kButton6Id, restart_font_, kPanel1.x, kPanel1.y);
  Button4 = Child(Form5, L"BUTTON", kExitCaption, shown | WS_TABSTOP | BS_PUSHBUTTON, kButton4, kButton4Id, font_,
                  kPanel1.x, kPanel1.y);
  const window::Box label7{kLabel7X, kLabel7Y, 120, kFontPixels + 4};
  Label7 = Child(Form5, L"STATIC", kPortLabelCaption, shown | SS_LEFT | SS_NOPREFIX, label7, kLabel7Id, font_, kPanel1.x,
                 kPanel1.y);
  FitToText(Label7, font_);
  Memo1 = Child(Form5, L"EDIT", "", shown | ES_MULTILINE | ES_CENTER | ES_READONLY, kMemo1, kMemo1Id, font_, kPanel2X,
                kPanel2Y, WS_EX_CLIENTEDGE);
  DetailLine = Child(Form5, L"STATIC", "", shown | SS_CENTER | SS_NOPREFIX | SS_ENDELLIPSIS | SS_NOTIFY, kDetailLine,
                     kDetailLineId, detail_font_, kPanel2X, kPanel2Y);
  ProgressBar1 = Child(Form5, PROGRESS_CLASSW, "", shown, kProgressBar1, kProgressBar1Id, nullptr, kPanel2X, kPanel2Y);
  SendMessageW(ProgressBar1, PBM_SETRANGE32, 0, 100);
  SendMessageW(ProgressBar1, PBM_SETPOS, 0, 0);
  HintLine = Child(Form5, L"STATIC", "", shown | SS_CENTER | SS_NOPREFIX | SS_ENDELLIPSIS, kHintLine, kHintLineId,
                   detail_font_, kPanel1.x, kPanel1.y);
  tooltips_ = MakeTooltips(Form5);
  for (int i = 0; i < kLamps; ++i) {
    const Lamp& place = kLampPlaces[i];
    const window::Box shape{place.x, place.y, kLampDiameter, kLampDiameter};
    Shapes[static_cast<std::size_t>(i)] =
        Child(Form5, kLampClass, "white", shown, shape, kFirstShapeId + i, nullptr, kPanel3X, kPanel3Y);
    const window::Box label{place.x + kLampLabelGap, place.y, 150, kFontPixels + 4};
    HWND caption = Child(Form5, L"STATIC", place.caption, shown | SS_LEFT | SS_NOPREFIX | SS_NOTIFY, label,
                         kFirstLabelId + i, font_, kPanel3X, kPanel3Y);
    FitToText(caption, font_);
    Labels[static_cast<std::size_t>(i)] = caption;
    if (place.hint != nullptr) SetHint(tooltips_, Form5, caption, place.hint);
  }
}

void TForm5::Paint() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(Form5, &paint);
  SunkenPanel(dc, kPanel1, 0, 0);
  // GroupBox1, in the menu colour.
  DrawGroup(dc, kGroupBox1, kPanel1.x, kPanel1.y, kGroupCaption, font_, group_brush_);
  SunkenPanel(dc, kPanel2, kGroupX, kGroupY);
  SunkenPanel(dc, kPanel3, kPanel1.x, kPanel1.y);
  EndPaint(Form5, &paint);
}

void TForm5::SetPortLabel(const std::string& text) {
  SetWindowTextW(Label7, Wide(text).c_str());
  FitToText(Label7, font_);
}

void TForm5::ShowAndFocus() {
  EnableWindow(Form5, TRUE);
  ShowWindow(Form5, SW_SHOW);
  SetForegroundWindow(Form5);
  SetActiveWindow(Form5);
  view_.Shown();
  if (shown_once_) return;
  shown_once_ = true;
  // Unattended start: one press of Start once the window is up.
  if (window::PortDialog::StartsUnattended(command_line_)) PostMessageW(Form5, kAutoStart, 0, 0);
}

// --- threads -------------------------------------------------------------------

void TForm5::OnGui(std::function<void()> change) {
  if (GetCurrentThreadId() == gui_thread_) {
    change();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(posted_mutex_);
    posted_changes_.push_back(std::move(change));
  }
  PostMessageW(Form5, kPosted, 0, 0);
}

void TForm5::RunPosted() {
  for (;;) {
    std::function<void()> change;
    {
      std::lock_guard<std::mutex> lock(posted_mutex_);
      if (posted_changes_.empty()) return;
      change = std::move(posted_changes_.front());
      posted_changes_.pop_front();
    }
    change();
  }
}

window::StageThreads::Handle TForm5::StartJob(std::function<void()> job) {
  ++running_jobs_;
  const window::StageThreads::Handle handle = threads_.Run([this, job = std::move(job)] {
    job();
    // Queued behind the job's display changes.
    OnGui([this] { --running_jobs_; });
  });
  if (handle == 0) {
    --running_jobs_;
    FormClose();
  }
  return handle;
}

// --- Start, the hand-over tick, Restart Receiver, Exit ------------------------------

void TForm5::Button1Click() {
  if (exited_ || !view_.PressStart()) return;
  std::uint8_t port_index = 0;
  std::uint32_t link_baud = window::PortDialog::kDefaultLinkBaud;
  int variant = window::PortDialog::kDefaultVariant;
  if (port_dialog_ != nullptr) {
    port_index = port_dialog_->PortIndex();
    link_baud = port_dialog_->LinkBaud();
    variant = port_dialog_->TargetVariant();
  }
  const bool first = session_->FirstStart();
  StartConnectWorker([this, first, port_index, link_baud, variant] {
    session_->SetPortIndex(port_index);
    // From the first start on the wake-up keeps LinkBaud in the session.
    if (first) session_->SetLinkBaud(link_baud);
    session_->SetTargetVariant(variant);
    session_->Start();
  });
}

void TForm5::StartConnectWorker(std::function<void()> stage) {
  if (const window::StageThreads::Handle h = StartJob(std::move(stage)); h != 0) ConnectThread = h;
}

void TForm5::Timer1Due() { Timer1Timer(); }

void TForm5::Timer1Timer() {
  // Each enabling gives one tick.
  if (!view_.Timer1Timer()) return;
  StartUploadStage();
}

void TForm5::StartUploadStage() {
  if (exited_) return;
  if (session_->RomFileName().empty()) SelectRomFile();
  if (const window::StageThreads::Handle h = StartJob([this] { session_->UploadWorker(); }); h != 0) UploadThread = h;
}

void TForm5::SelectRomFile() {
  // The connect stage has ended (it enabled the timer), so the load run's
  // state is this thread's until the worker starts.
  session_->HandOverTick();
  RedrawWindow(Form5, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void TForm5::Button6Click() {
  // The link belongs to a running stage; a restart now would cut into it.
  if (exited_ || StageRunning() || !view_.PressRestart()) return;
  StartJob([this] { session_->RestartReceiver(); });
}

void TForm5::Button4Click() {
  if (!exited_) {
    exited_ = true;
    view_.Exit();
    threads_.StopAndJoin();
    session_->ClosePort();
    // What the workers posted is for a window that has stopped.
    std::lock_guard<std::mutex> lock(posted_mutex_);
    posted_changes_.clear();
  }
  if (port_dialog_ != nullptr) port_dialog_->Close();
}

void TForm5::FormClose() {
  if (Button4 != nullptr) {
    SendMessageW(Button4, BM_CLICK, 0, 0);
  } else {
    Button4Click();
  }
}

void TForm5::AutoStart() {
  if (auto_start_done_) return;
  auto_start_done_ = true;
  // An operator's press that came first has begun the run already (and
  // disabled Start): no second one.
  if (session_->FirstStart()) SendMessageW(Button1, BM_CLICK, 0, 0);
}

// --- drawing what the view says ------------------------------------------------------

void TForm5::DrawStatus(const window::MainViewState& state) {
  SetWindowTextW(Memo1, Wide(state.status, true).c_str());
  RedrawWindow(Memo1, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

void TForm5::DrawDetail(const window::MainViewState& state) {
  SetWindowTextW(DetailLine, Wide(state.detail).c_str());
  SetHint(tooltips_, Form5, DetailLine, state.all_details);
  SetWindowTextW(HintLine, Wide(state.hint).c_str());
  RedrawWindow(DetailLine, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  RedrawWindow(HintLine, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

void TForm5::DrawLamp(int n, bool green) { PaintLamp(Shapes[static_cast<std::size_t>(n - 1)], green); }

void TForm5::DrawProgress(const window::MainViewState& state) {
  // An empty range is shown as an empty bar.
  const int maximum = state.progress_max > state.progress_min ? state.progress_max : state.progress_min + 1;
  SendMessageW(ProgressBar1, PBM_SETRANGE32, static_cast<WPARAM>(state.progress_min), maximum);
  SendMessageW(ProgressBar1, PBM_SETPOS, static_cast<WPARAM>(state.progress_pos), 0);
  ShowWindow(ProgressBar1, state.progress_visible ? SW_SHOWNA : SW_HIDE);
  if (state.progress_visible) {
    EnableWindow(ProgressBar1, TRUE);
    RedrawWindow(ProgressBar1, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  }
}

void TForm5::DrawButtons(const window::MainViewState& state) {
  EnableWindow(Button1, state.start_enabled ? TRUE : FALSE);
  EnableWindow(Button6, state.restart_enabled ? TRUE : FALSE);
  ShowWindow(Button6, state.restart_shown ? SW_SHOWNA : SW_HIDE);
}

void TForm5::FocusStart() {
  if (IsWindowEnabled(Button1)) SetFocus(Button1);
}

void TForm5::ReleaseFocus() {
  HWND focused = GetFocus();
  if (focused != nullptr && IsChild(Form5, focused)) SetFocus(Form5);
}

// --- messages ----------------------------------------------------------------------

LRESULT CALLBACK TForm5::Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) SetSelf(window, lparam);
  TForm5* self = Self<TForm5>(window);
  if (message == WM_NCDESTROY) SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  if (self == nullptr || message == WM_NCDESTROY) return DefWindowProcW(window, message, wparam, lparam);
  if (message == WM_NCCREATE) self->Form5 = window;
  return self->Handle(message, wparam, lparam);
}

LRESULT TForm5::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kPosted: RunPosted(); return 0;
    case kAutoStart: AutoStart(); return 0;
    case WM_PAINT: Paint(); return 0;
    case WM_COMMAND:
      if (HIWORD(wparam) != BN_CLICKED) break;
      switch (LOWORD(wparam)) {
        case kButton1Id: Button1Click(); break;
        case kButton4Id: Button4Click(); break;
        case kButton6Id: Button6Click(); break;
        default: break;
      }
      return 0;
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wparam);
      HWND control = reinterpret_cast<HWND>(lparam);
      if (control == Memo1) {
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
      }
      const bool in_group = control == DetailLine;
      if (control == DetailLine || control == HintLine) SetTextColor(dc, ColourOf(window::kDetailColour));
      SetBkMode(dc, TRANSPARENT);
      return reinterpret_cast<LRESULT>(in_group ? group_brush_ : GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_CLOSE: FormClose(); return 0;
    case WM_DESTROY: Form5 = nullptr; return 0;
    default: break;
  }
  return DefWindowProcW(Form5, message, wparam, lparam);
}

}  // namespace zz::winui
