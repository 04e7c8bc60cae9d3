// SPDX-License-Identifier: GPL-2.0-or-later
// One row of the record of loads: one board's job in one run, as the front
// end saw it. Every database and every export reads and writes the same
// columns, in the order of kRecordColumns.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>

namespace zz::records {

struct LoadRecord {
  std::string uid;            // unique across every PC: a row sent twice is one row
  std::string began;          // UTC, "2027-01-03T10:42:07.123Z"
  std::string ended;
  std::int64_t duration_ms = 0;  // on the board's clock
  std::string host;
  std::string command;        // "load", "station", "verify"
  std::string port;           // as given: "/dev/ttyUSB0@2", "sim:9#2"
  std::string port_target;    // what it reaches: "/dev/ttyS2"
  std::string port_identity;  // by-id / by-path names where known
  std::int64_t variant = 0;
  std::string rom_file;
  std::int64_t rom_bytes = 0;
  std::string rom_crc32;      // "0x1234ABCD"
  std::string monitor_image;  // "E (downloaded)", "E (found running)"
  std::string stages;         // "connect,monitor,hand-over,erase,upload,verify,ended"
  std::string outcome;        // "completed", "verify-failed", "already-loaded", ...
  std::int64_t exit_status = 0;
  std::string verify;         // "match", "mismatch", "no-answer", "not-reached", "skipped"
  std::int64_t first_bad_address = -1;  // -1: none (NULL in a database)
  std::string version;        // of the program that wrote it
};

// A column: its name and the member it holds.
struct RecordColumn {
  const char* name;
  std::variant<std::string LoadRecord::*, std::int64_t LoadRecord::*> member;
  bool null_when_negative = false;
};

inline constexpr RecordColumn kRecordColumns[] = {
    {"uid", &LoadRecord::uid},
    {"began", &LoadRecord::began},
    {"ended", &LoadRecord::ended},
    {"duration_ms", &LoadRecord::duration_ms},
    {"host", &LoadRecord::host},
    {"command", &LoadRecord::command},
    {"port", &LoadRecord::port},
    {"port_target", &LoadRecord::port_target},
    {"port_identity", &LoadRecord::port_identity},
    {"variant", &LoadRecord::variant},
    {"rom_file", &LoadRecord::rom_file},
    {"rom_bytes", &LoadRecord::rom_bytes},
    {"rom_crc32", &LoadRecord::rom_crc32},
    {"monitor_image", &LoadRecord::monitor_image},
    {"stages", &LoadRecord::stages},
    {"outcome", &LoadRecord::outcome},
    {"exit_status", &LoadRecord::exit_status},
    {"verify", &LoadRecord::verify},
    {"first_bad_address", &LoadRecord::first_bad_address, true},
    {"version", &LoadRecord::version},
};

// Whether the job put the ROM into the board or found it there.
inline bool Succeeded(const LoadRecord& r) { return r.exit_status == 0; }

// A fresh uid: random, 32 hex digits.
std::string NewUid();
// A UTC time in the form of LoadRecord::began.
std::string UtcText(std::chrono::system_clock::time_point t);
// This machine's name ("" when it cannot be told).
std::string HostName();

}  // namespace zz::records
