// SPDX-License-Identifier: GPL-2.0-or-later
// What the native windows share: the screen's scale, the form font, text
// in the API's wide form, child controls placed from the layout, the lamp
// control (TShape) and the message pump's keyboard rules.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "window/form_layout.h"

namespace zz::winui {

// UTF-8 to the API's text and back; LF line ends become CR LF for edit
// controls with `crlf`.
std::wstring Wide(const std::string& text, bool crlf = false);
std::string Narrow(const std::wstring& text);

// Pixels at 96 dots per inch to the screen's pixels (the program is
// marked DPI-aware by its manifest).
int Scale(int pixels);
RECT ScaledRect(const window::Box& box, int dx = 0, int dy = 0);

// The form font at `pixels` character height (scaled); the caller keeps it
// for the window's life.
HFONT FormFont(int pixels);
COLORREF ColourOf(window::Rgb rgb);

// A child control of `parent` at `box` (moved by dx, dy: the offset of the
// control's layout parent), with `font`.
HWND Child(HWND parent, const wchar_t* window_class, const std::string& text, DWORD style, const window::Box& box,
           int id, HFONT font, int dx = 0, int dy = 0, DWORD ex_style = 0);

// Sizes a label to its text in `font` (its place kept).
void FitToText(HWND label, HFONT font);

// A group box drawn on `dc`: its etched frame around `box` (moved by dx,
// dy), filled with `fill` (none: the form's face), and its caption on the
// frame's top edge.
void DrawGroup(HDC dc, const window::Box& box, int dx, int dy, const std::string& caption, HFONT font, HBRUSH fill);

// A top-level window of `window_class` whose client area is `width` x
// `height` (scaled), centred on the screen.
HWND TopWindow(const wchar_t* window_class, const std::string& caption, DWORD style, int width, int height, void* self);

// The lamp: a circle of the layout's diameter filled green or white. Its
// window text names the colour ("green", "white") for tools that read the
// window.
inline constexpr wchar_t kLampClass[] = L"TShape";
void RegisterLampClass(HINSTANCE instance);
void PaintLamp(HWND lamp, bool green);

// Adds a hover hint to `tool` (a tooltip of `owner`), or replaces its text.
void SetHint(HWND tooltips, HWND owner, HWND tool, const std::string& text);
HWND MakeTooltips(HWND owner);

// The keyboard of the forms, before a message is dispatched: Enter presses
// the focused enabled button, else `default_button`; Esc in a window with
// `escape` runs it; Tab moves between the controls. True when taken.
struct KeyRules {
  HWND window = nullptr;
  HWND default_button = nullptr;
  void (*escape)(void* self) = nullptr;
  void* self = nullptr;
};
bool PreTranslate(MSG& message, const KeyRules* rules, int count);

// The object behind a window made by TopWindow.
template <class T>
T* Self(HWND window) {
  return reinterpret_cast<T*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}
void SetSelf(HWND window, LPARAM create_params);

}  // namespace zz::winui
