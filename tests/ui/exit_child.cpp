// SPDX-License-Identifier: GPL-2.0-or-later
// The window program as an operator leaves it, for the test and the
// benchmark of Exit: the windows are made as the program makes them, OK is
// pressed, and with "exchange" Start too, against a pseudo-terminal nobody
// answers, until the wake-up is on the line; then it writes "exit" on its
// standard output and presses Exit. The process ends as the program does.
//   ui_exit_child idle|exchange
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "loader/load_display.h"
#include "tests/ui/ui_fixture.h"
#include "ui/forms.h"

int main(int argc, char** argv) {
  const bool exchange = argc > 1 && std::strcmp(argv[1], "exchange") == 0;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);

  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname(master) == nullptr) return 2;
  const std::string slave = ::ptsname(master);
  zz::ui::testing::RomFolder roms;
  zz::ui::Forms forms("", zz::ui::testing::SetupFor(zz::SystemClock(), slave, zz::ui::testing::MonitorImageA(),
                                                    roms.RomFile()));
  forms.Form1.Button1->click();
  if (exchange) {
    forms.Form5.Button1->click();
    const auto on_line = [&] {
      pollfd p{master, POLLIN, 0};
      return forms.Form5.Memo1->toPlainText() == zz::status::kConnecting && ::poll(&p, 1, 0) > 0;
    };
    if (!QTest::qWaitFor(on_line, 5000)) return 3;
  } else {
    QTest::qWait(100);
  }
  QTimer::singleShot(0, &forms.Form5, [&] {
    std::printf("exit\n");
    std::fflush(stdout);
    forms.Form5.Button4->click();
  });
  app.exec();
  ::close(master);
  return 0;
}
