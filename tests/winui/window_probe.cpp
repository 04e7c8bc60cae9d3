// SPDX-License-Identifier: GPL-2.0-or-later
// Reads the main window of a running zozuze.exe through the Win32 API, as
// a screen reader would: the status line, the detail and hint lines, the
// lamps, the bar and which buttons are usable.
//
//   window_probe watch SECONDS TEXT...   prints every state the window
//       passes through, one line each, until the status line starts with
//       one of the TEXTs (exit 0) or SECONDS pass (exit 1)
//   window_probe exit MILLIS             presses Exit and waits for the
//       program to end: exit 0 when it ended within MILLIS
//   window_probe shot FILE.bmp           writes what the screen shows of
//       the main window's client area as a 24-bit bitmap
#include "winui/win_forms.h"

#include <commctrl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "winui/mx_unit5.h"
#include "winui/mx_win.h"

namespace {

using zz::winui::TForm1;
using zz::winui::TForm5;
using Clock = std::chrono::steady_clock;

std::string Text(HWND control) {
  wchar_t buffer[2048] = {};
  // WM_GETTEXT crosses the process boundary (GetWindowText does not for
  // another program's controls).
  SendMessageTimeoutW(control, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 1000, nullptr);
  std::string text = zz::winui::Narrow(buffer);
  std::string out;
  for (const char c : text) {
    if (c != '\r') out += c;
  }
  return out;
}

std::string Snapshot(HWND form) {
  auto item = [form](int id) { return GetDlgItem(form, id); };
  std::string lamps;
  for (int i = 0; i < TForm5::kLamps; ++i) lamps += Text(item(TForm5::kFirstShapeId + i)) == "green" ? 'G' : 'W';
  HWND bar = item(TForm5::kProgressBar1Id);
  const auto pos = SendMessageW(bar, PBM_GETPOS, 0, 0);
  const auto high = SendMessageW(bar, PBM_GETRANGE, FALSE, 0);
  HWND restart = item(TForm5::kButton6Id);
  std::string s = "status=" + Text(item(TForm5::kMemo1Id)) + " | detail=" + Text(item(TForm5::kDetailLineId)) +
                  " | hint=" + Text(item(TForm5::kHintLineId)) + " | lamps=" + lamps +
                  " | start=" + (IsWindowEnabled(item(TForm5::kButton1Id)) ? "on" : "off") +
                  " | restart=" + (IsWindowEnabled(restart) ? "on" : "off") + (IsWindowVisible(restart) ? "" : "/hidden") +
                  " | bar=" + std::to_string(pos) + "/" + std::to_string(high) +
                  " | port=" + Text(item(TForm5::kLabel7Id));
  return s;
}

HWND FindShown(const wchar_t* window_class, Clock::time_point until) {
  while (Clock::now() < until) {
    HWND w = FindWindowW(window_class, nullptr);
    if (w != nullptr && IsWindowVisible(w)) return w;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return nullptr;
}

int Watch(int seconds, const std::vector<std::string>& finals) {
  const Clock::time_point until = Clock::now() + std::chrono::seconds(seconds);
  HWND form = FindShown(TForm5::kClass, until);
  if (form == nullptr) {
    std::printf("no main window within %d s\n", seconds);
    return 1;
  }
  if (HWND dialog = FindWindowW(TForm1::kClass, nullptr); dialog != nullptr) {
    RECT r{};
    GetClientRect(dialog, &r);
    std::printf("port dialog: %s, client %ldx%ld\n", IsWindowVisible(dialog) ? "shown" : "hidden", r.right, r.bottom);
  }
  std::string last;
  while (Clock::now() < until) {
    const std::string now = Snapshot(form);
    if (now != last) {
      std::printf("%s\n", now.c_str());
      std::fflush(stdout);
      last = now;
    }
    const std::string status = Text(GetDlgItem(form, TForm5::kMemo1Id));
    for (const std::string& f : finals) {
      if (status.rfind(f, 0) == 0) {
        // The run's last changes (lamps, buttons) follow its last text.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::printf("final: %s\n", Snapshot(form).c_str());
        return 0;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::printf("timed out after %d s\n", seconds);
  return 1;
}

int PressExit(int millis) {
  HWND form = FindShown(TForm5::kClass, Clock::now() + std::chrono::seconds(10));
  if (form == nullptr) return 1;
  DWORD pid = 0;
  GetWindowThreadProcessId(form, &pid);
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return 1;
  const Clock::time_point pressed = Clock::now();
  PostMessageW(form, WM_COMMAND, MAKEWPARAM(TForm5::kButton4Id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(form, TForm5::kButton4Id)));
  const DWORD waited = WaitForSingleObject(process, 10000);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pressed).count();
  CloseHandle(process);
  std::printf("exit took %lld ms\n", static_cast<long long>(took));
  return waited == WAIT_OBJECT_0 && took <= millis ? 0 : 1;
}

int Shot(const char* path) {
  HWND form = FindShown(TForm5::kClass, Clock::now() + std::chrono::seconds(10));
  if (form == nullptr) return 1;
  RECT client{};
  GetClientRect(form, &client);
  POINT origin{0, 0};
  ClientToScreen(form, &origin);
  const int width = client.right;
  const int height = client.bottom;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // bottom-up, as a file holds it
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  int result = 1;
  if (bitmap != nullptr) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY);
    GdiFlush();
    const DWORD row = static_cast<DWORD>((width * 3 + 3) & ~3);
    const DWORD size = row * static_cast<DWORD>(height);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;  // "BM"
    file.bfOffBits = sizeof file + sizeof info.bmiHeader;
    file.bfSize = file.bfOffBits + size;
    if (std::FILE* out = std::fopen(path, "wb"); out != nullptr) {
      const bool written = std::fwrite(&file, sizeof file, 1, out) == 1 &&
                           std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out) == 1 &&
                           std::fwrite(bits, size, 1, out) == 1;
      result = std::fclose(out) == 0 && written ? 0 : 1;
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  std::printf("%dx%d window shot %s\n", width, height, result == 0 ? "written" : "failed");
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "watch" && argc >= 4) return Watch(std::atoi(argv[2]), std::vector<std::string>(argv + 3, argv + argc));
  if (verb == "exit" && argc == 3) return PressExit(std::atoi(argv[2]));
  if (verb == "shot" && argc == 3) return Shot(argv[2]);
  std::fprintf(stderr, "usage: window_probe watch SECONDS TEXT... | exit MILLIS | shot FILE.bmp\n");
  return 2;
}
