// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui/lamp.h"

#include <QPainter>

#include "ui/form_style.h"

namespace zz::ui {

TShape::TShape(QWidget* parent) : QWidget(parent), brush_(kLampOff) { resize(kDiameter, kDiameter); }

void TShape::Paint(const QColor& brush) {
  // The colour must be stored first: repaint() runs paintEvent at once, without waiting for the
  // event loop.
  brush_ = brush;
  repaint();
}

void TShape::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(brush_);
  // The half-pixel inset keeps the one-pixel outline, centred on the ellipse's edge, inside the
  // widget.
  painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

}  // namespace zz::ui
