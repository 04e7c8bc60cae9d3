// SPDX-License-Identifier: GPL-2.0-or-later
// Exit statuses of zozuze-cli (loader/exit_status.h) with their meanings for
// the help text: 0 only for a completed load.
#pragma once

#include "loader/exit_status.h"

namespace zz::cli {

using namespace zz::exits;

// Pairs a numeric status with the sentence that explains it; nothing here decides a status. The
// using-directive also lets files in zz::cli that include this header, such as the gang load,
// write kExitOk unqualified.
struct ExitCodeRow {
  int code;
  const char* meaning;
};

// Inline constexpr gives every including source file the same array, ready before any code runs.
// It has no end marker, so walk it with a range-for. A status added to loader/exit_status.h does
// not appear here by itself: it needs a row of its own.
inline constexpr ExitCodeRow kExitCodes[] = {
    {kExitOk, "load completed and verified (\"Load file completed ...\"); verify: the flash holds the ROM"},
    {kExitBadArguments, "bad arguments"},
    {kExitPortNotOpened, "the port cannot be opened (absent, busy or not permitted)"},
    {kExitCannotConnect, "cannot connect: the board did not answer"},
    {kExitMonitorRunning, "a monitor is already running (\"RERIZU is running ....\")"},
    {kExitDownloadFailed, "monitor download failed (or its image is not built)"},
    {kExitEraseFailed, "erase failed: the monitor did not erase"},
    {kExitMonitorNotAvailable, "monitor not available at erase or upload (\"ZOZEZ not available ...\")"},
    {kExitRomFileError, "ROM file error: missing, unreadable, damaged or outside the variant's flash (nothing erased)"},
    {kExitUploadFailed, "upload failed or refused by the monitor"},
    {kExitInternal, "internal error (a simulated board could not be made, an output file not written)"},
    {kExitVerifyFailed, "verify failed: the flash does not hold the ROM (\"Verify ERROR at 0x...\")"},
    {kExitReadFailed, "read: the board stopped answering"},
    {kExitHangUp, "stopped by SIGHUP (port closed)"},
    {kExitStopped, "stopped by Ctrl-C (port closed)"},
    {kExitTerminated, "stopped by SIGTERM (port closed)"},
};

}  // namespace zz::cli
