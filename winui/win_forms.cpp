// SPDX-License-Identifier: GPL-2.0-or-later
#include "winui/win_forms.h"

#include <commctrl.h>

namespace zz::winui {

std::wstring Wide(const std::string& text, bool crlf) {
  std::string source;
  if (crlf) {
    for (const char c : text) {
      if (c == '\n' && (source.empty() || source.back() != '\r')) source += '\r';
      source += c;
    }
  } else {
    source = text;
  }
  if (source.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, source.data(), static_cast<int>(source.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, source.data(), static_cast<int>(source.size()), out.data(), n);
  return out;
}

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

int Scale(int pixels) {
  static const int dpi = [] {
    HDC screen = GetDC(nullptr);
    const int d = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : USER_DEFAULT_SCREEN_DPI;
    if (screen != nullptr) ReleaseDC(nullptr, screen);
    return d > 0 ? d : USER_DEFAULT_SCREEN_DPI;
  }();
  return MulDiv(pixels, dpi, USER_DEFAULT_SCREEN_DPI);
}

RECT ScaledRect(const window::Box& box, int dx, int dy) {
  return {Scale(box.x + dx), Scale(box.y + dy), Scale(box.x + dx + box.width), Scale(box.y + dy + box.height)};
}

HFONT FormFont(int pixels) {
  LOGFONTW font{};
  font.lfHeight = -Scale(pixels);
  font.lfWeight = FW_NORMAL;
  font.lfCharSet = DEFAULT_CHARSET;
  font.lfOutPrecision = OUT_DEFAULT_PRECIS;
  font.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  font.lfQuality = DEFAULT_QUALITY;
  font.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
  const std::wstring family = Wide(window::kFormFontFamily);
  wcsncpy(font.lfFaceName, family.c_str(), LF_FACESIZE - 1);
  return CreateFontIndirectW(&font);
}

COLORREF ColourOf(window::Rgb rgb) {
  return RGB(static_cast<BYTE>(rgb.red), static_cast<BYTE>(rgb.green), static_cast<BYTE>(rgb.blue));
}

HWND Child(HWND parent, const wchar_t* window_class, const std::string& text, DWORD style, const window::Box& box,
           int id, HFONT font, int dx, int dy, DWORD ex_style) {
  const RECT r = ScaledRect(box, dx, dy);
  HWND child = CreateWindowExW(ex_style, window_class, Wide(text).c_str(), WS_CHILD | WS_CLIPSIBLINGS | style, r.left,
                               r.top, r.right - r.left, r.bottom - r.top, parent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  if (child != nullptr && font != nullptr) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return child;
}

void FitToText(HWND label, HFONT font) {
  const int n = GetWindowTextLengthW(label);
  std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
  GetWindowTextW(label, text.data(), n + 1);
  HDC dc = GetDC(label);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), n, &size);
  SelectObject(dc, old);
  ReleaseDC(label, dc);
  SetWindowPos(label, nullptr, 0, 0, size.cx + 1, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void DrawGroup(HDC dc, const window::Box& box, int dx, int dy, const std::string& caption, HFONT font, HBRUSH fill) {
  RECT r = ScaledRect(box, dx, dy);
  HBRUSH face = fill != nullptr ? fill : GetSysColorBrush(COLOR_BTNFACE);
  FillRect(dc, &r, face);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  RECT frame = r;
  frame.top += metrics.tmHeight / 2;
  DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
  const std::wstring text = Wide(caption);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  RECT label{r.left + Scale(8), r.top, r.left + Scale(8) + size.cx, r.top + size.cy};
  FillRect(dc, &label, face);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &label, DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc, old);
}

HWND TopWindow(const wchar_t* window_class, const std::string& caption, DWORD style, int width, int height, void* self) {
  RECT r{0, 0, Scale(width), Scale(height)};
  AdjustWindowRectEx(&r, style, FALSE, 0);
  const int w = r.right - r.left;
  const int h = r.bottom - r.top;
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int x = work.left + ((work.right - work.left) - w) / 2;
  const int y = work.top + ((work.bottom - work.top) - h) / 2;
  return CreateWindowExW(0, window_class, Wide(caption).c_str(), style | WS_CLIPCHILDREN, x, y, w, h, nullptr, nullptr,
                         GetModuleHandleW(nullptr), self);
}

void SetSelf(HWND window, LPARAM create_params) {
  const auto* create = reinterpret_cast<const CREATESTRUCTW*>(create_params);
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
}

namespace {

LRESULT CALLBACK LampProc(HWND lamp, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(lamp, &paint);
      RECT r;
      GetClientRect(lamp, &r);
      // The form's face behind the circle.
      FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
      const bool green = GetWindowLongPtrW(lamp, GWLP_USERDATA) != 0;
      HBRUSH brush = CreateSolidBrush(ColourOf(green ? window::kLampOn : window::kLampOff));
      HGDIOBJ old_brush = SelectObject(dc, brush);
      HGDIOBJ old_pen = SelectObject(dc, GetStockObject(BLACK_PEN));
      Ellipse(dc, r.left, r.top, r.right, r.bottom);
      SelectObject(dc, old_pen);
      SelectObject(dc, old_brush);
      DeleteObject(brush);
      EndPaint(lamp, &paint);
      return 0;
    }
    case WM_ERASEBKGND: return 1;
    default: return DefWindowProcW(lamp, message, wparam, lparam);
  }
}

}  // namespace

void RegisterLampClass(HINSTANCE instance) {
  WNDCLASSEXW c{};
  c.cbSize = sizeof c;
  c.lpfnWndProc = LampProc;
  c.hInstance = instance;
  c.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  c.lpszClassName = kLampClass;
  RegisterClassExW(&c);
}

void PaintLamp(HWND lamp, bool green) {
  SetWindowLongPtrW(lamp, GWLP_USERDATA, green ? 1 : 0);
  SetWindowTextW(lamp, green ? L"green" : L"white");
  // At once, as the run goes on.
  RedrawWindow(lamp, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

HWND MakeTooltips(HWND owner) {
  return CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                         CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr, GetModuleHandleW(nullptr), nullptr);
}

void SetHint(HWND tooltips, HWND owner, HWND tool, const std::string& text) {
  if (tooltips == nullptr) return;
  std::wstring wide = Wide(text);
  TTTOOLINFOW info{};
  info.cbSize = sizeof info;
  info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  info.hwnd = owner;
  info.uId = reinterpret_cast<UINT_PTR>(tool);
  info.lpszText = wide.data();
  SendMessageW(tooltips, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&info));
  if (!text.empty()) SendMessageW(tooltips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
}

bool PreTranslate(MSG& message, const KeyRules* rules, int count) {
  for (int i = 0; i < count; ++i) {
    const KeyRules& r = rules[i];
    if (r.window == nullptr || (message.hwnd != r.window && !IsChild(r.window, message.hwnd))) continue;
    if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN) {
      HWND focused = GetFocus();
      wchar_t kind[16] = {};
      if (focused != nullptr) GetClassNameW(focused, kind, 16);
      const bool push = focused != nullptr && IsChild(r.window, focused) && lstrcmpiW(kind, L"Button") == 0 &&
                        (GetWindowLongW(focused, GWL_STYLE) & BS_TYPEMASK) <= BS_DEFPUSHBUTTON &&
                        IsWindowEnabled(focused) && IsWindowVisible(focused);
      HWND target = push ? focused : r.default_button;
      if (target != nullptr && IsWindowEnabled(target)) SendMessageW(target, BM_CLICK, 0, 0);
      return true;
    }
    if (message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE && r.escape != nullptr) {
      r.escape(r.self);
      return true;
    }
    return IsDialogMessageW(r.window, &message) != 0;
  }
  return false;
}

}  // namespace zz::winui
