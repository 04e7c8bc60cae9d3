// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui/form_style.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace zz::ui {

namespace {

constexpr char kFormFamily[] = "MS Sans Serif";

// Where the form font is missing: faces of about its width first (a wide
// face would push the lamp captions into their neighbours), then the
// style hint's default.
void AddFormFontSubstitutes() {
  static const bool added = [] {
    QFont::insertSubstitutions(QString::fromLatin1(kFormFamily),
                               {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"),
                                QStringLiteral("Arial"), QStringLiteral("Nimbus Sans"), QStringLiteral("Helvetica")});
    return true;
  }();
  (void)added;
}

}  // namespace

QFont FormFont(int pixels) {
  AddFormFontSubstitutes();
  QFont font(QString::fromLatin1(kFormFamily));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixels);
  return font;
}

void CenterOnScreen(QWidget& window) {
  const QScreen* screen = window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  window.move(area.center() - QPoint(window.width() / 2, window.height() / 2));
}

void Place(QWidget& widget, int x, int y, int width, int height) { widget.setGeometry(x, y, width, height); }

}  // namespace zz::ui
