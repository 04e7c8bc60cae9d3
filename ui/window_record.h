// SPDX-License-Identifier: GPL-2.0-or-later
// The record of the window's loads (ZOZUZE_RECORD=DB): one row per press of
// Start, as zozuze-cli load --record writes it. Opened at start-up; a
// database that cannot be used stops the program before its windows work,
// one that goes away later never stops a load (the rows wait in the spool).
#pragma once

#include <string>

#include "base/expected.h"
#include "window/load_stages.h"

namespace zz::ui {

// The environment variable that names the record.
inline constexpr char kRecordEnv[] = "ZOZUZE_RECORD";

// Opens `db` for the window whose ROM file is `rom_file`: the hook that
// writes each run's row, or why the record cannot be used (it cannot be
// made, is no record database or one of a newer schema, is the ROM file).
// Notices go to standard error.
Expected<window::RunEndHook> OpenWindowRecord(const std::string& db, const std::string& rom_file,
                                              const std::string& version);

}  // namespace zz::ui
