// SPDX-License-Identifier: GPL-2.0-or-later
// A lamp of the main window: a circle shape filled with its brush colour.
#pragma once

#include <QColor>
#include <QWidget>

#include "window/form_layout.h"

namespace zz::ui {

class TShape final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kDiameter = window::form5::kLampDiameter;

  explicit TShape(QWidget* parent);

  // Sets the brush and repaints the lamp at once.
  void Paint(const QColor& brush);
  QColor Brush() const { return brush_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor brush_;
};

}  // namespace zz::ui
