// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui/mx_win.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>

#include "link/port/port_names.h"
#include "ui/form_style.h"
#include "ui/mx_unit5.h"

namespace zz::ui {
namespace {

constexpr int kFontPixels = 11;
constexpr int kColumnX[] = {8, 72, 136};
constexpr int kRowY[] = {16, 40, 64, 88, 112, 136, 160};
constexpr int kPortsPerColumn = 7;
constexpr int kRadioWidth = 60;  // within the 64-pixel column pitch
constexpr int kRadioHeight = 17;

// What the variant selectors set: TargetVariant, and LinkBaud where given.
struct VariantButton {
  int button;
  std::int16_t variant;
  std::uint32_t link_baud;  // 0: unchanged
};
constexpr VariantButton kVariantButtons[] = {
    {21, 1, 0}, {22, 2, 0}, {23, 3, 0}, {24, 4, 0}, {25, 5, 0},
    {26, 6, 0}, {27, 7, 0}, {28, 8, 0}, {29, 9, 0}, {30, 10, 38400},
};

// The OnClick handler of each port's button, in port order.
using PortHandler = void (TForm1::*)();
constexpr PortHandler kPortHandlers[TForm1::kPorts] = {
    &TForm1::RadioButton1Click, &TForm1::RadioButton2Click, &TForm1::RadioButton3Click, &TForm1::RadioButton4Click, &TForm1::RadioButton5Click, &TForm1::RadioButton6Click, &TForm1::RadioButton7Click, &TForm1::RadioButton8Click, &TForm1::RadioButton9Click, &TForm1::RadioButton10Click, &TForm1::RadioButton11Click, &TForm1::RadioButton12Click, &TForm1::RadioButton13Click, &TForm1::RadioButton14Click, &TForm1::RadioButton15Click, &TForm1::RadioButton16Click, &TForm1::RadioButton17Click, &TForm1::RadioButton18Click, &TForm1::RadioButton19Click, &TForm1::RadioButton20Click};

QString PortCaption(int port) {
  return port == 1 ? QStringLiteral("COM1") : QStringLiteral("COM %1").arg(port);
}

}  // namespace

TForm1::TForm1(std::string command_line, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      command_line_(std::move(command_line)) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("ZO_Zuze 1.4"));
  setFont(FormFont(kFontPixels));
  setFixedSize(kClientWidth, kClientHeight);

  // The tab order is the order of creation: OK first, then the ports.
  Button1 = new QPushButton(QStringLiteral("OK"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setDefault(true);
  Place(*Button1, 80, 224, 73, 33);
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);

  GroupBox1 = new QGroupBox(QStringLiteral("COM Port Select"), this);
  Place(*GroupBox1, 8, 16, 209, 193);
  for (int port = 1; port <= kPorts; ++port) {
    auto* radio = new QRadioButton(PortCaption(port), GroupBox1);
    radio->setObjectName(QStringLiteral("RadioButton%1").arg(port));
    const int slot = port - 1;
    Place(*radio, kColumnX[slot / kPortsPerColumn], kRowY[slot % kPortsPerColumn], kRadioWidth, kRadioHeight);
    connect(radio, &QRadioButton::clicked, this, kPortHandlers[slot]);
    RadioButtons[static_cast<std::size_t>(slot)] = radio;
  }
  RadioButtons[0]->setChecked(true);
  QRadioButton** named[kPorts] = {&RadioButton1,  &RadioButton2,  &RadioButton3,  &RadioButton4,  &RadioButton5,
                                  &RadioButton6,  &RadioButton7,  &RadioButton8,  &RadioButton9,  &RadioButton10,
                                  &RadioButton11, &RadioButton12, &RadioButton13, &RadioButton14, &RadioButton15,
                                  &RadioButton16, &RadioButton17, &RadioButton18, &RadioButton19, &RadioButton20};
  for (std::size_t i = 0; i < RadioButtons.size(); ++i) *named[i] = RadioButtons[i];

  Button1->setFocus();
  CenterOnScreen(*this);

  port_index_ = 0;
  link_baud_ = kDefaultLinkBaud;
  target_variant_ = kDefaultVariant;
}

bool TForm1::PreselectsPort() const {
  return !command_line_.empty() && (command_line_[0] == '1' || command_line_[0] == '2');
}

bool TForm1::event(QEvent* e) {
  const bool handled = QWidget::event(e);
  if (e->type() == QEvent::WindowActivate) FormActivate();
  return handled;
}

void TForm1::FormActivate() {
  if (command_line_.empty()) return;
  // The handlers are called directly: the button shown as selected stays.
  if (command_line_[0] == '1') RadioButton1Click();
  if (command_line_[0] == '2') RadioButton2Click();
}

void TForm1::RadioButtonClick(int port) {
  if (port < 1 || port > kPorts) return;
  port_index_ = static_cast<std::uint8_t>(port - 1);
  if (form5_ != nullptr) form5_->SetPortLabel(QString::fromLatin1(PortNames[port_index_]));
  if (port <= 2 && PreselectsPort()) Button1Click();
}

void TForm1::Button1Click() {
  if (form5_ != nullptr) {
    form5_->setEnabled(true);
    form5_->show();
    form5_->raise();
    form5_->activateWindow();
    form5_->TakeFocus();
  }
  if (command_line_.empty()) {
    hide();
  } else {
    // Stays shown, with no area.
    setFixedHeight(0);
    setFixedWidth(0);
  }
}

void TForm1::VariantClick(int button) {
  for (const VariantButton& row : kVariantButtons) {
    if (row.button != button) continue;
    target_variant_ = row.variant;
    if (row.link_baud != 0) link_baud_ = row.link_baud;
  }
}

void TForm1::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    close();
    return;
  }
  if (!PressDefaultButton(*this, *Button1, *e)) QWidget::keyPressEvent(e);
}

void TForm1::closeEvent(QCloseEvent* e) {
  // The main form: its closing ends the program.
  e->accept();
  QCoreApplication::quit();
}

}  // namespace zz::ui
