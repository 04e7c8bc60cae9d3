// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui/forms.h"

namespace zz::ui {

Forms::Forms(const std::string& command_line, LoadSetup setup)
    : Form1(command_line), Form5(command_line, std::move(setup)), Form4() {
  // The windows keep each other's addresses, so they are tied only once all three exist, and
  // before the first is shown.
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
