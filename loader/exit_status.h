// SPDX-License-Identifier: GPL-2.0-or-later
// The exit status of each way a job on a board ends: what zozuze-cli exits
// with, and what the record of a load keeps of it whichever front end ran
// the load. 0 only for a completed job.
#pragma once

#include "loader/load_display.h"

namespace zz::exits {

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
inline constexpr int kExitHangUp = 129;
inline constexpr int kExitStopped = 130;
inline constexpr int kExitTerminated = 143;

struct OutcomeExit {
  LoadOutcome outcome;
  int code;
};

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
  return kExitInternal;
}

}  // namespace zz::exits
