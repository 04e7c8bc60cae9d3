// SPDX-License-Identifier: GPL-2.0-or-later
// zozuze.exe: the operator's window on Windows. ZOZUZE_PORTS maps COM names
// to other ports or simulated boards ("COM1=sim:9").
#include "winui/win_forms.h"

#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "link/port/port_names.h"
#include "sim/sim_backend.h"
#include "winui/mx_unit5.h"
#include "winui/mx_win.h"
#include "zz_version.h"

namespace {

constexpr int kExitBadEnvironment = 2;
constexpr int kExitUnexpected = 1;

// The application's exception display.
void ShowException(const std::string& what) {
  MessageBoxW(nullptr, zz::winui::Wide(what).c_str(), zz::winui::Wide(zz::window::form1::kCaption).c_str(),
              MB_OK | MB_ICONERROR);
}

// The arguments without the program's own name, joined by blanks.
std::string CommandLineText() {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  std::wstring joined;
  for (int i = 1; i < count; ++i) {
    if (i > 1) joined += L' ';
    joined += args[i];
  }
  if (args != nullptr) LocalFree(args);
  return zz::winui::Narrow(joined);
}

// The three windows in start-up order; the port dialog shown, the main
// window hidden until OK.
struct Forms {
  explicit Forms(const std::string& command_line, zz::winui::LoadSetup setup)
      : Form1(command_line), Form5(command_line, std::move(setup)) {
    Form1.SetMainWindow(&Form5);
    Form5.SetPortDialog(&Form1);
  }
  bool Create() { return Form5.Create() && Form1.Create(); }

  zz::winui::TForm1 Form1;
  zz::winui::TForm5 Form5;
};

int Run(const std::string& command_line, zz::winui::LoadSetup setup) {
  Forms forms(command_line, std::move(setup));
  if (!forms.Create()) {
    ShowException("the windows cannot be made");
    return kExitUnexpected;
  }
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    try {
      const zz::winui::KeyRules rules[] = {forms.Form1.Keys(), forms.Form5.Keys()};
      if (zz::winui::PreTranslate(message, rules, 2)) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    } catch (const std::exception& e) {
      // An exception out of an event handler is shown and the program goes on.
      ShowException(e.what());
    }
  }
  return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  const std::string command_line = CommandLineText();
  if (command_line == "--version") {
    // A window program has no console of its own: the parent's, if any.
    if (AttachConsole(ATTACH_PARENT_PROCESS) != 0) {
      std::FILE* out = std::freopen("CONOUT$", "w", stdout);
      if (out != nullptr) std::printf("zozuze %s\n", ZZ_VERSION);
    }
    return 0;
  }
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);
  zz::winui::RegisterLampClass(instance);
  zz::winui::TForm1::RegisterClass(instance);
  zz::winui::TForm5::RegisterClass(instance);

  zz::winui::LoadSetup setup;
  zz::Expected<zz::PortMap> ports = zz::PortMap::FromEnvironment();
  if (!ports) {
    ShowException(" FATAL ERROR !!!\n" + ports.error() + "\nCorrect it and start ZO_Zuze again.");
    return kExitBadEnvironment;
  }
  setup.ports = *std::move(ports);
  // The record of loads (ZOZUZE_RECORD=DB on Linux) is not built here: a
  // run that was to be recorded does not start unrecorded.
  if (const char* db = std::getenv("ZOZUZE_RECORD"); db != nullptr && *db != '\0') {
    ShowException(" FATAL ERROR !!!\nZOZUZE_RECORD=" + std::string(db) +
                  ": the record of loads is not available on this platform\nCorrect it and start ZO_Zuze again.");
    return kExitBadEnvironment;
  }
  zz::sim::RegisterSimBackend();
  try {
    return Run(command_line, std::move(setup));
  } catch (const std::exception& e) {
    ShowException(e.what());
    return kExitUnexpected;
  }
}
