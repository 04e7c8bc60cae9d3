// SPDX-License-Identifier: GPL-2.0-or-later
#include "winui/mx_win.h"

#include "window/form_layout.h"
#include "winui/mx_unit5.h"

namespace zz::winui {
namespace {

using namespace window::form1;

constexpr UINT kActivated = WM_APP + 1;  // FormActivate, after the activation
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;

}  // namespace

TForm1::TForm1(std::string command_line) : dialog_(std::move(command_line)) {}

TForm1::~TForm1() {
  if (Form1 != nullptr) DestroyWindow(Form1);
  if (font_ != nullptr) DeleteObject(font_);
}

void TForm1::RegisterClass(HINSTANCE instance) {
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

bool TForm1::Create() {
  font_ = FormFont(kFontPixels);
  Form1 = TopWindow(kClass, kCaption, kStyle, kClientWidth, kClientHeight, this);
  if (Form1 == nullptr) return false;
  // The tab order is the order of creation: OK first, then the ports.
  Button1 = Child(Form1, L"BUTTON", kOkCaption, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, kButton1, kButton1Id, font_);
  for (int port = 1; port <= kPorts; ++port) {
    const DWORD style = WS_VISIBLE | BS_AUTORADIOBUTTON | (port == 1 ? WS_GROUP | WS_TABSTOP : 0);
    RadioButtons[static_cast<std::size_t>(port - 1)] =
        Child(Form1, L"BUTTON", window::PortDialog::PortCaption(port), style, RadioButtonBox(port),
              kFirstPortId + port - 1, font_, kGroupBox1.x, kGroupBox1.y);
  }
  SendMessageW(RadioButtons[0], BM_SETCHECK, BST_CHECKED, 0);
  ShowWindow(Form1, SW_SHOW);
  SetForegroundWindow(Form1);
  SetFocus(Button1);
  return true;
}

KeyRules TForm1::Keys() const {
  return {Form1, Button1, [](void* self) { static_cast<TForm1*>(self)->Close(); }, const_cast<TForm1*>(this)};
}

void TForm1::FormActivate() {
  // The handlers are called directly: the button shown as selected stays.
  if (const int port = dialog_.ActivatedPort(); port != 0) RadioButtonClick(port);
}

void TForm1::RadioButtonClick(int port) {
  const std::optional<window::PortDialog::Picked> picked = dialog_.PickPort(port);
  if (!picked) return;
  if (form5_ != nullptr) form5_->SetPortLabel(picked->label);
  if (picked->press_ok) Button1Click();
}

void TForm1::Button1Click() {
  if (form5_ != nullptr) form5_->ShowAndFocus();
  if (dialog_.HidesOnOk()) {
    ShowWindow(Form1, SW_HIDE);
  } else {
    // Stays shown, with no area.
    SetWindowPos(Form1, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void TForm1::Close() {
  if (Form1 != nullptr) DestroyWindow(Form1);
}

LRESULT CALLBACK TForm1::Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) SetSelf(window, lparam);
  TForm1* self = Self<TForm1>(window);
  if (message == WM_NCDESTROY) SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  if (self == nullptr || message == WM_NCDESTROY) return DefWindowProcW(window, message, wparam, lparam);
  if (message == WM_NCCREATE) self->Form1 = window;
  return self->Handle(message, wparam, lparam);
}

LRESULT TForm1::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_ACTIVATE:
      if (LOWORD(wparam) != WA_INACTIVE) PostMessageW(Form1, kActivated, 0, 0);
      break;
    case kActivated: FormActivate(); return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(Form1, &paint);
      DrawGroup(dc, kGroupBox1, 0, 0, kGroupCaption, font_, nullptr);  // GroupBox1
      EndPaint(Form1, &paint);
      return 0;
    }
    case WM_COMMAND: {
      const int id = LOWORD(wparam);
      if (HIWORD(wparam) != BN_CLICKED) break;
      if (id == kButton1Id || id == IDOK) Button1Click();
      if (id >= kFirstPortId && id < kFirstPortId + kPorts) RadioButtonClick(id - kFirstPortId + 1);
      if (id == IDCANCEL) Close();
      return 0;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      SetBkMode(reinterpret_cast<HDC>(wparam), TRANSPARENT);
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    case WM_CLOSE: Close(); return 0;
    case WM_DESTROY:
      Form1 = nullptr;
      // The main form: its closing ends the program.
      PostQuitMessage(0);
      return 0;
    default: break;
  }
  return DefWindowProcW(Form1, message, wparam, lparam);
}

}  // namespace zz::winui
