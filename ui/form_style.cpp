#include "ui/form_style.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace zz::ui {

QFont FormFont(int pixels) {
  QFont font(QStringLiteral("MS Sans Serif"));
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
