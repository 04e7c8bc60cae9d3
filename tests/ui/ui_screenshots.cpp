// SPDX-License-Identifier: GPL-2.0-or-later
// Grabs the three windows into PNG files, the main window after a completed
// load against a simulated variant-9 board (virtual clock):
//   xvfb-run -a -s "-screen 0 800x600x24" ui_screenshots OUT_DIR
#include <QApplication>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <cstdio>

#include "tests/ui/ui_fixture.h"
#include "ui/forms.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  using namespace zz::ui;
  using namespace zz::ui::testing;

  zz::VirtualClock clock;
  RomFolder roms;
  BoardOnPort board;
  LoadSetup setup = SetupFor(clock, board.Name(), MonitorImageA(), roms.RomFile());
  setup.ports.Set(3, board.Name());  // the port picked below
  Forms forms("", std::move(setup));
  QTest::qWait(200);
  forms.Form1.RadioButtons[2]->click();
  forms.Form1.grab().save(out + "/zozuze_port_dialog.png");
  forms.Form4.grab().save(out + "/zozuze_fatal_error.png");

  forms.Form1.Button1->click();
  HoldHandOverTimer(forms.Form5);
  forms.Form5.Button1->click();
  if (!WaitIdle(forms.Form5) || !forms.Form5.Timer1.Enabled()) return 1;
  forms.Form5.grab().save(out + "/zozuze_connected.png");
  forms.Form5.Timer1Timer();
  if (!WaitIdle(forms.Form5)) return 1;
  QTest::qWait(100);
  forms.Form5.grab().save(out + "/zozuze_completed.png");
  std::printf("%s\n", forms.Form5.Memo1->toPlainText().toStdString().c_str());

  // Restarted, then a load whose verify fails on a cell that never keeps
  // its value: the detail line and its hint.
  forms.Form5.Button6->click();
  if (!WaitIdle(forms.Form5)) return 1;
  board.BoardAt(clock).Flash().SetWeakCell(zz::sim::WeakCell{0x8010, 0x04, zz::sim::kNanosPerMilli});
  forms.Form5.Timer1.Hold(false);
  forms.Form5.Button1->click();
  if (!WaitIdle(forms.Form5)) return 1;
  QTest::qWait(100);
  forms.Form5.grab().save(out + "/zozuze_verify_error.png");
  std::printf("%s\n", forms.Form5.Memo1->toPlainText().toStdString().c_str());
  return 0;
}
