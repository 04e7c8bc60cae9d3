// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui/forms.h"

namespace zz::ui {

Forms::Forms(const std::string& command_line, LoadSetup setup)
    // Form1 is made first (the members' order): it copies the port map
    // before Form5 takes the set-up.
    : Form1(command_line, setup.ports), Form5(command_line, std::move(setup)), Form4() {
  Form1.SetMainWindow(&Form5);
  Form5.SetPortDialog(&Form1);
  Form4.SetPortDialog(&Form1);
  Form1.show();
  Form1.activateWindow();
}

std::string CommandLineOf(const QStringList& arguments) {
  return arguments.mid(1).join(QLatin1Char(' ')).toStdString();
}

}  // namespace zz::ui
