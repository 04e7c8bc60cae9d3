// zozuze: the operator's window. ZOZUZE_PORTS maps COM names to devices or
// simulated boards ("COM1=sim:9").
#include <QApplication>
#include <cstdio>

#include "link/port_names.h"
#include "ui/forms.h"
#ifdef ZZ_WITH_SIM
#include "sim/sim_backend.h"
#endif

namespace {
constexpr int kExitBadEnvironment = 2;
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The port dialog is the main form: the program ends when it closes.
  app.setQuitOnLastWindowClosed(false);

  std::string error;
  zz::ui::LoadSetup setup;
  setup.ports = zz::PortMap::FromEnvironment(&error);
  if (!error.empty()) {
    std::fprintf(stderr, "zozuze: %s\n", error.c_str());
    return kExitBadEnvironment;
  }
#ifdef ZZ_WITH_SIM
  zz::sim::RegisterSimBackend();
#endif

  zz::ui::Forms forms(zz::ui::CommandLineOf(QCoreApplication::arguments()), std::move(setup));
  app.exec();
  return 0;
}
