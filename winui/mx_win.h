// SPDX-License-Identifier: GPL-2.0-or-later
// mx_win — the port dialog (TForm1), native: the twenty COM ports and OK.
// It draws what window::PortDialog decides and holds the settings every load
// run reads. It is the main form: closing it ends the program.
#pragma once

#include "winui/win_forms.h"

#include <array>
#include <cstdint>
#include <string>

#include "window/port_dialog.h"

namespace zz::winui {

class TForm5;

class TForm1 {
 public:
  static constexpr int kPorts = window::PortDialog::kPorts;
  static constexpr wchar_t kClass[] = L"TForm1";
  // Control ids: the port buttons are kFirstPortId + 0 .. 19.
  static constexpr int kButton1Id = 1;
  static constexpr int kFirstPortId = 101;

  explicit TForm1(std::string command_line);
  ~TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  static void RegisterClass(HINSTANCE instance);
  // Makes the window (shown and active).
  bool Create();
  void SetMainWindow(TForm5* main_window) { form5_ = main_window; }

  std::uint8_t PortIndex() const { return dialog_.PortIndex(); }
  std::uint32_t LinkBaud() const { return dialog_.LinkBaud(); }
  std::int16_t TargetVariant() const { return dialog_.TargetVariant(); }
  const std::string& CommandLine() const { return dialog_.CommandLine(); }

  void FormActivate();
  void RadioButtonClick(int port);  // RadioButton1Click to RadioButton20Click
  void RadioButton1Click() { RadioButtonClick(1); }
  void RadioButton2Click() { RadioButtonClick(2); }
  void Button1Click();  // OK
  // Closes the dialog, which ends the program.
  void Close();

  HWND Form1 = nullptr;
  HWND Button1 = nullptr;
  std::array<HWND, kPorts> RadioButtons{};  // RadioButton1 to RadioButton20
  KeyRules Keys() const;

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);

  window::PortDialog dialog_;
  TForm5* form5_ = nullptr;
  HFONT font_ = nullptr;
};

}  // namespace zz::winui
