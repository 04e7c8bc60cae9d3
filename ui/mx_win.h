// SPDX-License-Identifier: GPL-2.0-or-later
// mx_win — the port dialog (TForm1): the operator picks the COM port; it holds the settings
// every load run reads (PortIndex, LinkBaud, TargetVariant). It is the main
// form: closing it ends the program.
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "window/form_layout.h"
#include "link/port/port_names.h"
#include "link/port/serial_ports.h"
#include "window/port_dialog.h"

class QGroupBox;
class QPushButton;
class QRadioButton;

namespace zz::ui {

class TForm5;

// The port dialog: the twenty COM ports, OK and Cancel; the settings a load
// run reads.
class TForm1 final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = window::form1::kClientWidth;
  static constexpr int kClientHeight = window::form1::kClientHeight;
  static constexpr int kPorts = window::PortDialog::kPorts;
  static constexpr std::uint32_t kDefaultLinkBaud = window::PortDialog::kDefaultLinkBaud;
  static constexpr std::int16_t kDefaultVariant = window::PortDialog::kDefaultVariant;

  // `ports`: where each COMn leads (the port map of the load runs).
  explicit TForm1(std::string command_line, PortMap ports = PortMap(), QWidget* parent = nullptr);

  // Each port button's tool tip: the port it reaches and what the listing
  // of the machine's serial ports knows of it. Shown again each time the
  // dialog becomes active (an adapter may have been plugged in meanwhile).
  void ShowPortIdentities();
  // Where the listing comes from (the machine's, unless a test gives one).
  void SetPortLister(std::function<Expected<PortListing>()> lister) { lister_ = std::move(lister); }

  // The main window OK shows and whose port label the port buttons set.
  void SetMainWindow(TForm5* main_window) { form5_ = main_window; }

  std::uint8_t PortIndex() const { return dialog_.PortIndex(); }
  std::uint32_t LinkBaud() const { return dialog_.LinkBaud(); }
  std::int16_t TargetVariant() const { return dialog_.TargetVariant(); }
  const std::string& CommandLine() const { return dialog_.CommandLine(); }

  // Runs each time the dialog becomes the active window.
  void FormActivate();
  // The handler of port `port` (1 to 20): RadioButton1Click to RadioButton20Click.
  void RadioButtonClick(int port);
  void RadioButton1Click() { RadioButtonClick(1); }
  void RadioButton2Click() { RadioButtonClick(2); }
  void RadioButton3Click() { RadioButtonClick(3); }
  void RadioButton4Click() { RadioButtonClick(4); }
  void RadioButton5Click() { RadioButtonClick(5); }
  void RadioButton6Click() { RadioButtonClick(6); }
  void RadioButton7Click() { RadioButtonClick(7); }
  void RadioButton8Click() { RadioButtonClick(8); }
  void RadioButton9Click() { RadioButtonClick(9); }
  void RadioButton10Click() { RadioButtonClick(10); }
  void RadioButton11Click() { RadioButtonClick(11); }
  void RadioButton12Click() { RadioButtonClick(12); }
  void RadioButton13Click() { RadioButtonClick(13); }
  void RadioButton14Click() { RadioButtonClick(14); }
  void RadioButton15Click() { RadioButtonClick(15); }
  void RadioButton16Click() { RadioButtonClick(16); }
  void RadioButton17Click() { RadioButtonClick(17); }
  void RadioButton18Click() { RadioButtonClick(18); }
  void RadioButton19Click() { RadioButtonClick(19); }
  void RadioButton20Click() { RadioButtonClick(20); }
  // OK.
  void Button1Click();

  // The variant selectors. No control is bound to them.
  void RadioButton21Click() { VariantClick(21); }
  void RadioButton22Click() { VariantClick(22); }
  void RadioButton23Click() { VariantClick(23); }
  void RadioButton24Click() { VariantClick(24); }
  void RadioButton25Click() { VariantClick(25); }
  void RadioButton26Click() { VariantClick(26); }
  void RadioButton27Click() { VariantClick(27); }
  void RadioButton28Click() { VariantClick(28); }
  void RadioButton29Click() { VariantClick(29); }
  void RadioButton30Click() { VariantClick(30); }

  // Controls.
  QGroupBox* GroupBox1 = nullptr;
  std::array<QRadioButton*, kPorts> RadioButtons{};  // RadioButton1 to RadioButton20
  QRadioButton* RadioButton1 = nullptr;
  QRadioButton* RadioButton2 = nullptr;
  QRadioButton* RadioButton3 = nullptr;
  QRadioButton* RadioButton4 = nullptr;
  QRadioButton* RadioButton5 = nullptr;
  QRadioButton* RadioButton6 = nullptr;
  QRadioButton* RadioButton7 = nullptr;
  QRadioButton* RadioButton8 = nullptr;
  QRadioButton* RadioButton9 = nullptr;
  QRadioButton* RadioButton10 = nullptr;
  QRadioButton* RadioButton11 = nullptr;
  QRadioButton* RadioButton12 = nullptr;
  QRadioButton* RadioButton13 = nullptr;
  QRadioButton* RadioButton14 = nullptr;
  QRadioButton* RadioButton15 = nullptr;
  QRadioButton* RadioButton16 = nullptr;
  QRadioButton* RadioButton17 = nullptr;
  QRadioButton* RadioButton18 = nullptr;
  QRadioButton* RadioButton19 = nullptr;
  QRadioButton* RadioButton20 = nullptr;
  QPushButton* Button1 = nullptr;

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // Enter presses OK (or the focused button), Esc cancels the dialog.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void VariantClick(int button) { dialog_.PickVariant(button); }

  window::PortDialog dialog_;
  PortMap ports_;
  std::function<Expected<PortListing>()> lister_ = ListSerialPorts;
  TForm5* form5_ = nullptr;
};

}  // namespace zz::ui
