// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/trace_writer.h"

namespace zz::cli {
namespace {

// Turns port events into lines of text and appends them to a trace file. The first event written
// sets time zero, and later lines count from it. A failed write is remembered instead of being
// reported at once; Finish returns the verdict, and the destructor runs it too.
constexpr const char* kKindText[] = {"open", "line", "purge", "->", "<-", "break", "close", "note"};

}  // namespace

std::string FormatTraceLine(const PortEvent& e, Micros start) {
  char head[64];
  const Micros t = e.time - start;
  // The kind's number indexes kKindText, so that table has to keep the order of PortEvent::Kind.
  std::snprintf(head, sizeof head, "%4lld.%06lld  %-11s %-5s", static_cast<long long>(t / kMicrosPerSecond),
                static_cast<long long>(t % kMicrosPerSecond), e.format.Text().c_str(),
                kKindText[static_cast<int>(e.kind)]);
  std::string line = head;
  for (const std::uint8_t b : e.bytes) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", b);
    line += hex;
  }
  if (e.kind == PortEvent::Kind::kBreak) line += " " + std::to_string(e.millis) + " ms";
  if (e.kind == PortEvent::Kind::kOpen || e.kind == PortEvent::Kind::kNote) line += " " + e.text;
  return line;
}

TraceWriter::TraceWriter(const std::string& path) : file_(std::fopen(path.c_str(), "w")) {
  if (file_ != nullptr) std::fputs("# time (s)  line        dir   bytes (-> host to board, <- board to host)\n", file_);
}

TraceWriter::~TraceWriter() { Finish(); }

void TraceWriter::Write(const PortEvent& e) {
  if (file_ == nullptr) return;
  if (start_ < 0) start_ = e.time;
  if (std::fprintf(file_, "%s\n", FormatTraceLine(e, start_).c_str()) < 0) failed_ = true;
}

bool TraceWriter::Finish() {
  // A second call finds file_ null and repeats the first verdict. A file that never opened is not
  // counted as a failure here; ok() reports that.
  if (file_ != nullptr) {
    if (std::fflush(file_) != 0 || std::ferror(file_) != 0) failed_ = true;
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
  }
  return !failed_;
}

}  // namespace zz::cli
