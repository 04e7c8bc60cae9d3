// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/load_record.h"

#include <mutex>

#include "records/recorder.h"
#include "records/run_row.h"

namespace zz::cli {
namespace {

// Opens the record of a command and turns each ended board job into a row for the recorder. Open
// builds the RunRecord only once the recorder has opened, so Record and Flush use recorder_
// without a check. What is common to all rows, such as the host name, is gathered once in
// context_. The mutex is a single one for the process, which keeps notices whole even across
// several records.
std::mutex& NoticeMutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace

RunRecord::RunRecord(std::string command, std::string version, std::string rom_file, bool verifies)
    : context_(std::make_unique<records::RowContext>(
          records::RowContext{std::move(command), std::move(version), records::HostName(), verifies})),
      rom_file_(std::move(rom_file)) {}

// Defined here because the header only forward-declares Recorder and RowContext, and unique_ptr
// needs the complete types to delete them.
RunRecord::~RunRecord() = default;

Expected<std::unique_ptr<RunRecord>> RunRecord::Open(const std::string& db, std::string command, std::string version,
                                                     const std::string& rom_file, bool verifies, std::FILE* err) {
  const records::RecordNotice notice = [err](const std::string& text) {
    std::lock_guard<std::mutex> lock(NoticeMutex());
    std::fprintf(err, "zozuze-cli: %s\n", text.c_str());
    std::fflush(err);
  };
  Expected<std::unique_ptr<records::Recorder>> recorder = records::Recorder::Open(db, notice);
  if (!recorder) return Unexpected(recorder.error());
  // Plain new, as make_unique cannot reach the private constructor.
  std::unique_ptr<RunRecord> r(new RunRecord(std::move(command), std::move(version), rom_file, verifies));
  r->recorder_ = *std::move(recorder);
  return r;
}

void RunRecord::Record(const BoardRun& run) {
  EndedJob job;
  job.began = run.began;
  job.ended = run.ended;
  job.elapsed_us = run.result.elapsed;
  job.port = run.port.given;
  job.port_target = run.port.canonical;
  job.device = run.port.device;
  job.variant = run.port.variant;
  job.rom_file = rom_file_;
  job.rom = run.rom;
  job.monitor_found_running = run.monitor_found_running;
  job.facts = run.facts;
  job.outcome = run.result.outcome;
  job.outcome_name = run.result.outcome_name;
  job.exit_status = run.result.exit_code;
  recorder_->Record(records::MakeRow(*context_, job));
}

std::size_t RunRecord::Flush() { return recorder_->Flush(); }

}  // namespace zz::cli
