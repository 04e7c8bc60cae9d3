// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui/mx_Error.h"

#include <QPushButton>
#include <QTextEdit>

#include "ui/form_style.h"
#include "ui/mx_win.h"

namespace zz::ui {
namespace {
// Builds a dialog with a fixed message in a read-only memo and a button under it. Continue does
// not close this dialog itself: it closes the port dialog given to SetPortDialog, whose close
// handler quits the application.
constexpr int kMemoHeight = 97;
constexpr int kFontPixels = 11;  // the form font's default size
}  // namespace

TForm4::TForm4(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Form4"));
  setWindowTitle(QString());
  setFont(FormFont(kFontPixels));
  resize(kClientWidth, kClientHeight);

  Memo1 = new QTextEdit(this);
  Place(*Memo1, 0, 0, kClientWidth, kMemoHeight);
  Memo1->setReadOnly(true);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // defaultTextOption returns a copy, so the alignment counts only once it is set back on the
  // document.
  QTextOption centred = Memo1->document()->defaultTextOption();
  centred.setAlignment(Qt::AlignHCenter);
  Memo1->document()->setDefaultTextOption(centred);
  // The text keeps its CR LF line ends; the control shows line breaks.
  Memo1->setPlainText(QString::fromLatin1(kFatalErrorText).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));

  Button1 = new QPushButton(QStringLiteral("Continue"), this);
  Place(*Button1, 112, 112, 97, 33);
  connect(Button1, &QPushButton::clicked, this, &TForm4::Button1Click);
  CenterOnScreen(*this);
}

void TForm4::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // Memo1 exists by now: the constructor's resize on a hidden widget delivers its event only at
  // showing.
  Memo1->resize(width(), kMemoHeight);
}

void TForm4::SetPortDialog(TForm1* port_dialog) { port_dialog_ = port_dialog; }

void TForm4::ShowFatal(const std::string& text) {
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  Memo1->setPlainText(QString::fromLocal8Bit(text.c_str()));
  show();
  raise();
  activateWindow();
  Button1->setFocus();
}

void TForm4::Button1Click() {
  if (port_dialog_ != nullptr) {
    port_dialog_->close();
  } else {
    done(QDialog::Accepted);
  }
}

}  // namespace zz::ui
