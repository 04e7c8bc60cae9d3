// SPDX-License-Identifier: GPL-2.0-or-later
// Writes every byte on the wire, with times and line settings, as text a
// person can read.
#pragma once

#include <cstdio>
#include <string>

#include "link/port/port.h"

namespace zz::cli {

class TraceWriter {
 public:
  // Opens `path` for writing; ok() tells whether it could.
  explicit TraceWriter(const std::string& path);
  ~TraceWriter();
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;

  bool ok() const { return file_ != nullptr; }
  void Write(const PortEvent& e);
  // Flushes and closes the file; false when any write failed (disk full, ...).
  bool Finish();

 private:
  std::FILE* file_;
  Micros start_ = -1;
  bool failed_ = false;
};

// One event as a line: "   12.345678  9600 8O1  -> 02 00 8F 00 8F 03".
std::string FormatTraceLine(const PortEvent& e, Micros start);

}  // namespace zz::cli
