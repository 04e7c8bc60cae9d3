// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui/form_style.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QWidget>

namespace zz::ui {

namespace {

constexpr const char* kFormFamily = window::kFormFontFamily;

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

namespace {
constexpr int kNarrowestStretch = 60;  // per cent of the face's own width
constexpr int kStretchStep = 5;
}  // namespace

void FitCaption(QPushButton& button) {
  const QStyle* style = button.style();
  const int room = button.width() - 2 * (style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, &button) +
                                         style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &button));
  QFont font = button.font();
  for (int stretch = QFont::Unstretched;
       stretch > kNarrowestStretch && QFontMetrics(font).horizontalAdvance(button.text()) > room;
       stretch -= kStretchStep) {
    font.setStretch(stretch - kStretchStep);
  }
  button.setFont(font);
}

bool PressDefaultButton(QWidget& window, QPushButton& default_button, const QKeyEvent& event) {
  if (event.key() != Qt::Key_Return && event.key() != Qt::Key_Enter) return false;
  auto* focused = qobject_cast<QPushButton*>(window.focusWidget());
  QPushButton* target = focused != nullptr && focused->isEnabled() && focused->isVisible() ? focused : &default_button;
  if (target->isEnabled()) target->click();
  return true;
}

}  // namespace zz::ui
