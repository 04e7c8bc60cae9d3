// SPDX-License-Identifier: GPL-2.0-or-later
// Exit statuses of zozuze-cli: 0 only for a completed load.
#pragma once

#include "loader/load_display.h"

namespace zz::cli {

// Pairs exit statuses with their meanings for the help text, and load outcomes with exit statuses
// for the program's end. The named constants link the two tables, and ExitCodeOf searches the
// second one. A new status therefore needs a constant, a row in kExitCodes to show up in the help
// and, when a LoadOutcome leads to it, a row in kOutcomeExits.
struct ExitCodeRow {
  int code;
  const char* meaning;
};

inline constexpr int kExitOk = 0;
inline constexpr int kExitBadArguments = 2;
inline constexpr int kExitPortNotOpened = 3;
inline constexpr int kExitCannotConnect = 4;
inline constexpr int kExitMonitorRunning = 5;
inline constexpr int kExitDownloadFailed = 6;
inline constexpr int kExitEraseFailed = 7;
inline constexpr int kExitMonitorNotAvailable = 8;
inline constexpr int kExitRomFileError = 9;
inline constexpr int kExitUploadFailed = 10;
inline constexpr int kExitInternal = 11;
inline constexpr int kExitVerifyFailed = 12;
inline constexpr int kExitReadFailed = 13;
// The three signal statuses are 128 plus the signal's number, as shells report it: SIGHUP 1 gives
// 129, SIGINT 2 gives 130 and SIGTERM 15 gives 143.
inline constexpr int kExitHangUp = 129;
inline constexpr int kExitStopped = 130;
inline constexpr int kExitTerminated = 143;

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

struct OutcomeExit {
  LoadOutcome outcome;
  int code;
};

// Several outcomes may share a status: both monitor-not-available outcomes give 8, and a failed
// and a refused upload both give 10. kStopped maps to 130 whichever signal came, so 129 and 143
// cannot come from this table. kRunning is no end of a load and counts as an internal error.
inline constexpr OutcomeExit kOutcomeExits[] = {
    {LoadOutcome::kCompleted, kExitOk},
    {LoadOutcome::kPortNotOpened, kExitPortNotOpened},
    {LoadOutcome::kCannotConnect, kExitCannotConnect},
    {LoadOutcome::kMonitorAlreadyRunning, kExitMonitorRunning},
    {LoadOutcome::kDownloadFailed, kExitDownloadFailed},
    {LoadOutcome::kMonitorNotAvailableAtErase, kExitMonitorNotAvailable},
    {LoadOutcome::kEraseNotResponding, kExitEraseFailed},
    {LoadOutcome::kMonitorNotAvailableAtUpload, kExitMonitorNotAvailable},
    {LoadOutcome::kRomFileError, kExitRomFileError},
    {LoadOutcome::kUploadFailed, kExitUploadFailed},
    {LoadOutcome::kUploadRefused, kExitUploadFailed},
    {LoadOutcome::kVerifyFailed, kExitVerifyFailed},
    {LoadOutcome::kReadFailed, kExitReadFailed},
    {LoadOutcome::kStopped, kExitStopped},
    {LoadOutcome::kRunning, kExitInternal},
};

constexpr int ExitCodeOf(LoadOutcome outcome) {
  for (const auto& row : kOutcomeExits) {
    if (row.outcome == outcome) return row.code;
  }
  // An outcome without a row ends here with 11. A new LoadOutcome still compiles without a row, so
  // it has to be added to the table by hand.
  return kExitInternal;
}

}  // namespace zz::cli
