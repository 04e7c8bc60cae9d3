// SPDX-License-Identifier: GPL-2.0-or-later
// What the three windows share: their font, the lamp colours, centring.
#pragma once

#include <QColor>
#include <QFont>

class QWidget;

namespace zz::ui {

inline const QColor kLampOn{0, 128, 0};
inline const QColor kLampOff{255, 255, 255};

// "MS Sans Serif" at `pixels`, or the closest sans font where it is missing.
QFont FormFont(int pixels);

// Puts a top-level window in the middle of the screen it is on.
void CenterOnScreen(QWidget& window);

// Places a child at (x, y) with the given size.
void Place(QWidget& widget, int x, int y, int width, int height);

}  // namespace zz::ui
