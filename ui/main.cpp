// SPDX-License-Identifier: GPL-2.0-or-later
// zozuze: the operator's window. ZOZUZE_PORTS maps COM names to devices or
// simulated boards ("COM1=sim:9").
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "link/port/port_names.h"
#include "zz_version.h"
#include "ui/forms.h"
#ifdef ZZ_WITH_SIM
#include "sim/sim_backend.h"
#endif
#ifdef ZZ_HAVE_RECORDS
#include "ui/window_record.h"
#endif

namespace {

constexpr int kExitBadEnvironment = 2;
constexpr int kExitUnexpected = 1;

// The application's exception display.
void ShowException(const char* what) {
  std::fprintf(stderr, "zozuze: %s\n", what);
  QMessageBox::critical(nullptr, QStringLiteral("ZO_Zuze 1.4"), QString::fromLocal8Bit(what));
}

class Application final : public QApplication {
 public:
  using QApplication::QApplication;

  // An exception out of an event handler is shown and the program goes on.
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
      ShowException(e.what());
    }
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Exactly "--version": the one command line that is more than its first
  // character. Answered before the toolkit starts, so it needs no display.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("zozuze %s\n", ZZ_VERSION);
    return 0;
  }
  Application app(argc, argv);
  // The port dialog is the main form: the program ends when it closes.
  app.setQuitOnLastWindowClosed(false);

  // A fault of the environment stops the program before its windows work.
  // Started from a launcher there is no terminal: the window says it.
  const auto fatal = [&app](const std::string& why) {
    std::fprintf(stderr, "zozuze: %s\n", why.c_str());
    zz::ui::TForm4 dialog;
    QObject::connect(&dialog, &QDialog::finished, &app, &QCoreApplication::quit);
    dialog.ShowFatal(" FATAL ERROR !!!\n" + why + "\nCorrect it and start ZO_Zuze again.");
    app.exec();
    return kExitBadEnvironment;
  };
  zz::ui::LoadSetup setup;
  zz::Expected<zz::PortMap> ports = zz::PortMap::FromEnvironment();
  if (!ports) return fatal(ports.error());
  setup.ports = *std::move(ports);
  // ZOZUZE_RECORD=DB: every load run goes into the record of loads, opened
  // now (one it cannot use is refused before anything is loaded).
  if (const char* db = std::getenv("ZOZUZE_RECORD"); db != nullptr && *db != '\0') {
#ifdef ZZ_HAVE_RECORDS
    zz::Expected<zz::window::RunEndHook> record = zz::ui::OpenWindowRecord(db, setup.rom_file, ZZ_VERSION);
    if (!record) return fatal(record.error());
    setup.on_run_end = *std::move(record);
#else
    return fatal(std::string("ZOZUZE_RECORD=") + db + ": the record of loads is not available on this platform");
#endif
  }
#ifdef ZZ_WITH_SIM
  zz::sim::RegisterSimBackend();
#endif

  // One that reaches start-up is shown and ends the program.
  try {
    zz::ui::Forms forms(zz::ui::CommandLineOf(QCoreApplication::arguments()), std::move(setup));
    app.exec();
  } catch (const std::exception& e) {
    ShowException(e.what());
    return kExitUnexpected;  // shown, and not reported as a clean end
  }
  return 0;
}
