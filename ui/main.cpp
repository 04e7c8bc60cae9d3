// SPDX-License-Identifier: GPL-2.0-or-later
// zozuze: the operator's window. ZOZUZE_PORTS maps COM names to devices or
// simulated boards ("COM1=sim:9").
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstring>
#include <exception>

#include "link/port/port_names.h"
#include "zz_version.h"
#include "ui/forms.h"
#ifdef ZZ_WITH_SIM
#include "sim/sim_backend.h"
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

  zz::ui::LoadSetup setup;
  zz::Expected<zz::PortMap> ports = zz::PortMap::FromEnvironment();
  if (!ports) {
    std::fprintf(stderr, "zozuze: %s\n", ports.error().c_str());
    // Started from a launcher there is no terminal: the window says it.
    zz::ui::TForm4 fatal;
    QObject::connect(&fatal, &QDialog::finished, &app, &QCoreApplication::quit);
    fatal.ShowFatal(" FATAL ERROR !!!\n" + ports.error() + "\nCorrect it and start ZO_Zuze again.");
    app.exec();
    return kExitBadEnvironment;
  }
  setup.ports = *std::move(ports);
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
