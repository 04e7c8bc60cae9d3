// SPDX-License-Identifier: GPL-2.0-or-later
#include "records/run_row.h"

#include <cstdio>
#include <filesystem>

#include "loader/variants.h"
#include "srec/crc32.h"

namespace zz::records {
namespace {

// Turns an ended job into one row for the record. MakeRow copies the context and the job's facts,
// takes a new uid, and asks PortIdentity for the stable link names when the port is a device. The
// verify text comes from VerifyText, whose checks run from the least progress to the most. A
// failure seen during verify therefore wins over the outcome, and "match" needs a completed job
// with neither failure flag set.
std::string VerifyText(const EndedJob& job, bool verifies) {
  const RunFacts& f = job.facts;
  if (!f.verify_began) return verifies ? "not-reached" : "skipped";
  if (f.verify_no_answer) return "no-answer";
  if (f.verify_failed) return "mismatch";
  if (job.outcome == LoadOutcome::kCompleted) return "match";
  return "unfinished";
}

}  // namespace

std::string PortIdentity(const std::string& device) {
  namespace fs = std::filesystem;
  std::string names;
  std::error_code ec;
  if (device.empty() || !device.starts_with("/")) return names;
  // Both sides are resolved to their real path, so a `device` that is itself a link still matches.
  const fs::path target = fs::canonical(device, ec);
  if (ec) return names;
  for (const char* folder : {"/dev/serial/by-id", "/dev/serial/by-path"}) {
    // With `ec` passed, a folder that does not exist gives an empty loop.
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
      std::error_code link_ec;
      if (fs::canonical(e.path(), link_ec) == target && !link_ec) {
        names += (names.empty() ? "" : "; ") + e.path().string();
      }
    }
  }
  return names;
}

LoadRecord MakeRow(const RowContext& context, const EndedJob& job) {
  LoadRecord row;
  row.uid = NewUid();
  row.began = UtcText(job.began);
  row.ended = UtcText(job.ended);
  // Whole milliseconds, cut and not rounded: 1999 us gives 1.
  row.duration_ms = job.elapsed_us / 1000;
  row.host = context.host;
  row.command = context.command;
  row.port = job.port;
  row.port_target = job.port_target;
  row.port_identity = job.device ? PortIdentity(job.port_target) : "";
  row.variant = job.variant;
  row.rom_file = job.rom_file == "-" ? "(standard input)" : job.rom_file;
  if (job.rom != nullptr) {
    row.rom_bytes = static_cast<std::int64_t>(job.rom->Bytes());
    row.rom_crc32 = Crc32Text(job.rom->Crc32());
  }
  const bool reached_monitor = job.facts.stages.find("monitor") != std::string::npos;
  // A monitor found running wins over the stages text, which is searched only for the word
  // "monitor".
  row.monitor_image = std::string(1, TraitsOf(job.variant).image) +
                      (job.monitor_found_running ? " (found running)"
                       : reached_monitor         ? " (downloaded)"
                                                 : " (not reached)");
  row.stages = job.facts.stages;
  row.outcome = job.outcome_name.empty() ? OutcomeName(job.outcome) : job.outcome_name;
  row.exit_status = job.exit_status;
  row.verify = VerifyText(job, context.verifies);
  row.first_bad_address = job.facts.first_bad_address;
  row.version = context.version;
  return row;
}

}  // namespace zz::records
