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

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "watch" && argc >= 4) return Watch(std::atoi(argv[2]), std::vector<std::string>(argv + 3, argv + argc));
  if (verb == "exit" && argc == 3) return PressExit(std::atoi(argv[2]));
  std::fprintf(stderr, "usage: window_probe watch SECONDS TEXT... | exit MILLIS\n");
  return 2;
}
