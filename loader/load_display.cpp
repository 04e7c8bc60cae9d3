// SPDX-License-Identifier: GPL-2.0-or-later
#include "loader/load_display.h"

#include <cstdio>

namespace zz {
namespace {

// Builds short texts for a load: the name of an outcome, the verify error line, and the loading
// line cut to a fixed width. The functions keep no state between calls.
constexpr std::size_t kLoadingBuffer = 52;  // characters, terminator included
constexpr char kLoadingPrefix[] = "Loading ";
constexpr char kEllipsis[] = "...";

struct OutcomeRow {
  LoadOutcome outcome;
  const char* name;
};
// Searched by value, so the order of rows is free; an outcome without a row is shown as "unknown".
constexpr OutcomeRow kOutcomeNames[] = {
    {LoadOutcome::kRunning, "running"},
    {LoadOutcome::kCompleted, "completed"},
    {LoadOutcome::kPortNotOpened, "port-not-opened"},
    {LoadOutcome::kCannotConnect, "cannot-connect"},
    {LoadOutcome::kMonitorAlreadyRunning, "monitor-already-running"},
    {LoadOutcome::kDownloadFailed, "monitor-download-failed"},
    {LoadOutcome::kMonitorNotAvailableAtErase, "monitor-not-available-at-erase"},
    {LoadOutcome::kEraseNotResponding, "erase-failed"},
    {LoadOutcome::kMonitorNotAvailableAtUpload, "monitor-not-available-at-upload"},
    {LoadOutcome::kRomFileError, "rom-file-error"},
    {LoadOutcome::kUploadFailed, "upload-failed"},
    {LoadOutcome::kUploadRefused, "upload-refused"},
    {LoadOutcome::kVerifyFailed, "verify-failed"},
    {LoadOutcome::kReadFailed, "read-failed"},
    {LoadOutcome::kStopped, "stopped"},
};

struct StageText {
  LoadStage stage;
  const char* name;
};
constexpr StageText kStageNames[] = {
    {LoadStage::kConnect, "connect"}, {LoadStage::kDownload, "monitor"}, {LoadStage::kHandOver, "hand-over"},
    {LoadStage::kErase, "erase"},     {LoadStage::kUpload, "upload"},    {LoadStage::kVerify, "verify"},
    {LoadStage::kEnded, "ended"},
};

}  // namespace

const char* OutcomeName(LoadOutcome outcome) {
  for (const auto& row : kOutcomeNames) {
    if (row.outcome == outcome) return row.name;
  }
  return "unknown";
}

const char* StageName(LoadStage stage) {
  for (const auto& row : kStageNames) {
    if (row.stage == stage) return row.name;
  }
  return "?";
}

std::string RecoveryText(const LoadRecovery& r) {
  const auto count = [](int n, const char* one) { return std::to_string(n) + " " + one + (n == 1 ? "" : "s"); };
  std::string text;
  if (r.resent_frames > 0) text = "resending " + count(r.resent_frames, "frame");
  if (r.repaired_sectors > 0) {
    text += (text.empty() ? "" : " and ") + std::string("repairing ") + count(r.repaired_sectors, "sector");
    if (r.whole_erases > 0) text += r.whole_erases == 1 ? " (the whole flash erased again)" : " (the whole flash erased again " + std::to_string(r.whole_erases) + " times)";
  }
  return text.empty() ? text : "after " + text;
}

std::string VerifyErrorText(std::uint32_t address) {
  char text[48];
  // An eight-digit address gives 31 characters, which fits the buffer.
  std::snprintf(text, sizeof text, "Verify ERROR at 0x%06X ....", address);
  return text;
}

std::string LoadingText(const std::string& rom_file) {
  // 52 less the terminator and the 8 characters of the prefix leaves 43 for the name.
  const std::size_t room = kLoadingBuffer - 1 - (sizeof kLoadingPrefix - 1);
  std::string name = rom_file;
  if (name.size() > room) {
    // Too long for the line: its file name, then the end of that.
    const std::size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    // Keeps the last 40 characters after the three dots, so the line is 8 + 3 + 40 = 51
    // characters, the most the buffer size allows.
    if (name.size() > room) name = kEllipsis + name.substr(name.size() - (room - (sizeof kEllipsis - 1)));
  }
  return kLoadingPrefix + name;
}

}  // namespace zz
