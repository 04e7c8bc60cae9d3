// SPDX-License-Identifier: GPL-2.0-or-later
// What the three windows share: their font, the lamp colours, centring.
#pragma once

#include <QColor>
#include <QFont>

#include "window/form_layout.h"

class QKeyEvent;
class QPushButton;
class QWidget;

namespace zz::ui {

inline const QColor kLampOn{window::kLampOn.red, window::kLampOn.green, window::kLampOn.blue};
inline const QColor kLampOff{window::kLampOff.red, window::kLampOff.green, window::kLampOff.blue};

// "MS Sans Serif" at `pixels`, or the closest sans font where it is missing.
QFont FormFont(int pixels);

// Puts a top-level window in the middle of the screen it is on.
void CenterOnScreen(QWidget& window);

// Places a child at (x, y) with the given size.
void Place(QWidget& widget, int x, int y, int width, int height);

// Narrows the button's font (its height kept) until the caption fits
// between the button's margins: a wide substitute of the form font would
// clip it.
void FitCaption(QPushButton& button);

// Enter or Return in `window` as in a dialog: presses the focused push
// button, else `default_button`. True when the key was taken.
bool PressDefaultButton(QWidget& window, QPushButton& default_button, const QKeyEvent& event);

}  // namespace zz::ui
