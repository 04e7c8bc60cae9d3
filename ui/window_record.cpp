// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui/window_record.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include "records/record_store.h"
#include "records/recorder.h"
#include "records/run_row.h"

namespace zz::ui {
namespace {

namespace fs = std::filesystem;

// Whether the file `db` names is the ROM file (existing or not yet).
bool IsRomFile(const std::string& db, const std::string& rom_file) {
  std::error_code ec;
  if (fs::equivalent(db, rom_file, ec) && !ec) return true;
  std::error_code a, b;
  const fs::path db_path = fs::weakly_canonical(db, a), rom_path = fs::weakly_canonical(rom_file, b);
  return !a && !b && db_path == rom_path;
}

}  // namespace

Expected<window::RunEndHook> OpenWindowRecord(const std::string& db, const std::string& rom_file,
                                              const std::string& version) {
  if (!db.empty() && !records::IsServerUrl(db) && IsRomFile(db, rom_file)) {
    return Unexpected(std::string(kRecordEnv) + "=" + db + " is the ROM file " + rom_file +
                      ": it would be overwritten");
  }
  const records::RecordNotice notice = [](const std::string& text) {
    static std::mutex mu;
    std::lock_guard<std::mutex> lock(mu);
    std::fprintf(stderr, "zozuze: %s\n", text.c_str());
    std::fflush(stderr);
  };
  Expected<std::unique_ptr<records::Recorder>> opened = records::Recorder::Open(db, notice);
  if (!opened) {
    // The recorder speaks of its command-line option; here the variable names it.
    std::string why = opened.error();
    if (why.starts_with("--record")) why.replace(0, 8, kRecordEnv);
    return Unexpected(why);
  }
  std::shared_ptr<records::Recorder> recorder = *std::move(opened);
  const records::RowContext context{"window", version, records::HostName(), true};
  return window::RunEndHook(
      [recorder, context](const EndedJob& job) { recorder->Record(records::MakeRow(context, job)); });
}

}  // namespace zz::ui
