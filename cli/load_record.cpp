// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/load_record.h"

#include <filesystem>
#include <mutex>

#include "cli/exit_codes.h"
#include "loader/variants.h"
#include "records/recorder.h"

namespace zz::cli {
namespace {

std::string Hex8(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

std::string VerifyText(const BoardRun& run, bool verifies) {
  const RunFacts& f = run.facts;
  if (!f.verify_began) return verifies ? "not-reached" : "skipped";
  if (f.verify_no_answer) return "no-answer";
  if (f.verify_failed) return "mismatch";
  if (run.result.outcome == LoadOutcome::kCompleted) return "match";
  return "unfinished";
}

std::mutex& NoticeMutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace

std::string PortIdentity(const std::string& device) {
  namespace fs = std::filesystem;
  std::string names;
  std::error_code ec;
  if (device.empty() || !device.starts_with("/")) return names;
  const fs::path target = fs::canonical(device, ec);
  if (ec) return names;
  for (const char* folder : {"/dev/serial/by-id", "/dev/serial/by-path"}) {
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
      std::error_code link_ec;
      if (fs::canonical(e.path(), link_ec) == target && !link_ec) names += (names.empty() ? "" : "; ") + e.path().string();
    }
  }
  return names;
}

RunRecord::RunRecord(std::string command, std::string version, std::string rom_file, bool verifies)
    : command_(std::move(command)), version_(std::move(version)), rom_file_(std::move(rom_file)),
      host_(records::HostName()), verifies_(verifies) {}

RunRecord::~RunRecord() = default;

Expected<std::unique_ptr<RunRecord>> RunRecord::Open(const std::string& db, std::string command, std::string version,
                                                     const std::string& rom_file, bool verifies, std::FILE* err) {
  Expected<std::unique_ptr<records::RecordStore>> store = records::MakeStore(db);
  if (!store) return Unexpected(store.error());
  const records::RecordNotice notice = [err](const std::string& text) {
    std::lock_guard<std::mutex> lock(NoticeMutex());
    std::fprintf(err, "zozuze-cli: %s\n", text.c_str());
    std::fflush(err);
  };
  Expected<std::unique_ptr<records::Recorder>> recorder =
      records::Recorder::Open(*std::move(store), records::Spool(records::Spool::DefaultPath()), notice);
  if (!recorder) return Unexpected(recorder.error());
  std::unique_ptr<RunRecord> r(new RunRecord(std::move(command), std::move(version), rom_file, verifies));
  r->recorder_ = *std::move(recorder);
  return r;
}

void RunRecord::Record(const BoardRun& run) {
  records::LoadRecord row;
  row.uid = records::NewUid();
  row.began = records::UtcText(run.began);
  row.ended = records::UtcText(run.ended);
  row.duration_ms = run.result.elapsed / 1000;
  row.host = host_;
  row.command = command_;
  row.port = run.port.given;
  row.port_target = run.port.canonical;
  row.port_identity = run.port.device ? PortIdentity(run.port.canonical) : "";
  row.variant = run.port.variant;
  row.rom_file = rom_file_ == "-" ? "(standard input)" : rom_file_;
  if (run.rom != nullptr) {
    row.rom_bytes = static_cast<std::int64_t>(run.rom->Bytes());
    row.rom_crc32 = Hex8(run.rom->Crc32());
  }
  const bool reached_monitor = run.facts.stages.find("monitor") != std::string::npos;
  row.monitor_image = std::string(1, TraitsOf(run.port.variant).image) +
                      (run.monitor_found_running ? " (found running)"
                       : reached_monitor         ? " (downloaded)"
                                                 : " (not reached)");
  row.stages = run.facts.stages;
  row.outcome = run.result.outcome_name;
  row.exit_status = run.result.exit_code;
  row.verify = VerifyText(run, verifies_);
  row.first_bad_address = run.facts.first_bad_address;
  row.version = version_;
  recorder_->Record(row);
}

std::size_t RunRecord::Flush() { return recorder_->Flush(); }

}  // namespace zz::cli
