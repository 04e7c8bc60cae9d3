// SPDX-License-Identifier: GPL-2.0-or-later
// The program's three windows, made in start-up order (port dialog, main
// window, fatal-error dialog) and tied to each other; the port dialog is
// shown, the others wait hidden.
#pragma once

#include <string>

#include "ui/mx_Error.h"
#include "ui/mx_unit5.h"
#include "ui/mx_win.h"

namespace zz::ui {

class Forms {
 public:
  Forms(const std::string& command_line, LoadSetup setup);
  Forms(const Forms&) = delete;
  Forms& operator=(const Forms&) = delete;

  TForm1 Form1;
  TForm5 Form5;
  TForm4 Form4;
};

// Joins the program's arguments (its own name left out) into the command
// line text.
std::string CommandLineOf(const QStringList& arguments);

}  // namespace zz::ui
