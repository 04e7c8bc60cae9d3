// SPDX-License-Identifier: GPL-2.0-or-later
// mx_Error — the fatal-error dialog (TForm4). Nothing shows it; Continue ends the program.
#pragma once

#include <QDialog>
#include <QPointer>
#include <string>

class QPushButton;
class QTextEdit;

namespace zz::ui {

class TForm1;

inline constexpr char kFatalErrorText[] =
    " FATAL ERROR !!!\r\nOstrel excesses number of attempts allowed.\r\n Please re-cycle power on the targer,\r\n and "
    "restart Ostrel again.\r\n";

// The fatal-error dialog: the message and Continue, which ends the program.
class TForm4 final : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 299;
  static constexpr int kClientHeight = 151;

  explicit TForm4(QWidget* parent = nullptr);

  void SetPortDialog(TForm1* port_dialog);
  // Shows `text` in place of the standard message (a fault that stops the
  // program before its windows can work: no terminal may be there to read
  // it).
  void ShowFatal(const std::string& text);
  // Continue: closes the port dialog, which ends the program (without one,
  // the dialog ends).
  void Button1Click();

  QTextEdit* Memo1 = nullptr;
  QPushButton* Button1 = nullptr;

 protected:
  // The text fills the top of the dialog at any width.
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPointer<TForm1> port_dialog_;
};

}  // namespace zz::ui
