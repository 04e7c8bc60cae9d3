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

using namespace window::form1;

// The OnClick handler of each port's button, in port order.
using PortHandler = void (TForm1::*)();
constexpr PortHandler kPortHandlers[TForm1::kPorts] = {
    &TForm1::RadioButton1Click, &TForm1::RadioButton2Click, &TForm1::RadioButton3Click, &TForm1::RadioButton4Click, &TForm1::RadioButton5Click, &TForm1::RadioButton6Click, &TForm1::RadioButton7Click, &TForm1::RadioButton8Click, &TForm1::RadioButton9Click, &TForm1::RadioButton10Click, &TForm1::RadioButton11Click, &TForm1::RadioButton12Click, &TForm1::RadioButton13Click, &TForm1::RadioButton14Click, &TForm1::RadioButton15Click, &TForm1::RadioButton16Click, &TForm1::RadioButton17Click, &TForm1::RadioButton18Click, &TForm1::RadioButton19Click, &TForm1::RadioButton20Click};

}  // namespace

TForm1::TForm1(std::string command_line, PortMap ports, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      dialog_(std::move(command_line)),
      ports_(std::move(ports)) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QString::fromLatin1(kCaption));
  setFont(FormFont(kFontPixels));
  setFixedSize(kClientWidth, kClientHeight);

  // The tab order is the order of creation: OK first, then the ports.
  Button1 = new QPushButton(QString::fromLatin1(kOkCaption), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setDefault(true);
  Place(*Button1, kButton1.x, kButton1.y, kButton1.width, kButton1.height);
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);

  GroupBox1 = new QGroupBox(QString::fromLatin1(kGroupCaption), this);
  Place(*GroupBox1, kGroupBox1.x, kGroupBox1.y, kGroupBox1.width, kGroupBox1.height);
  for (int port = 1; port <= kPorts; ++port) {
    auto* radio = new QRadioButton(QString::fromStdString(window::PortDialog::PortCaption(port)), GroupBox1);
    radio->setObjectName(QStringLiteral("RadioButton%1").arg(port));
    const int slot = port - 1;
    const window::Box box = RadioButtonBox(port);
    Place(*radio, box.x, box.y, box.width, box.height);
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
}

bool TForm1::event(QEvent* e) {
  const bool handled = QWidget::event(e);
  if (e->type() == QEvent::WindowActivate) {
    ShowPortIdentities();
    FormActivate();
  }
  return handled;
}

void TForm1::ShowPortIdentities() {
  const Expected<PortListing> listing = lister_();
  for (int port = 1; port <= kPorts; ++port) {
    RadioButtons[static_cast<std::size_t>(port - 1)]->setToolTip(
        QString::fromStdString(window::PortDialog::PortIdentity(port, ports_, listing)));
  }
}

void TForm1::FormActivate() {
  // The handlers are called directly: the button shown as selected stays.
  const int port = dialog_.ActivatedPort();
  if (port != 0) (this->*kPortHandlers[port - 1])();
}

void TForm1::RadioButtonClick(int port) {
  const std::optional<window::PortDialog::Picked> picked = dialog_.PickPort(port);
  if (!picked) return;
  if (form5_ != nullptr) form5_->SetPortLabel(QString::fromStdString(picked->label));
  if (picked->press_ok) Button1Click();
}

void TForm1::Button1Click() {
  if (form5_ != nullptr) {
    form5_->setEnabled(true);
    form5_->show();
    form5_->raise();
    form5_->activateWindow();
    form5_->TakeFocus();
  }
  if (dialog_.HidesOnOk()) {
    hide();
  } else {
    // Stays shown, with no area.
    setFixedHeight(0);
    setFixedWidth(0);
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
  // main turns off quitting on the last closed window, so the event loop ends only through an
  // explicit quit.
  QCoreApplication::quit();
}

}  // namespace zz::ui
