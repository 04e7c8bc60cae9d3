// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/srec_info.h"

#include <algorithm>
#include <cstdio>

#include "cli/json_text.h"
#include "srec/file_read.h"

namespace zz {
namespace {

// Text output lists at most this many faults; JSON lists them all.
constexpr std::size_t kMaxListedProblems = 100;

// Eight upper-case digits without a prefix: 0x1234 becomes "00001234". Callers add 0x for
// addresses and leave it off for CRCs.
std::string Hex32(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

void PrintText(const std::string& path, const SrecImage& s, std::ostream& out) {
  out << path << "\n" << "lines: " << s.Lines() << " (";
  // The index cannot decide the comma, since types without lines are skipped: 12 lines of S1 and
  // one of S9 give "S1 12, S9 1, not records 0". If no type has lines, the last part also goes
  // without a comma.
  bool first = true;
  for (std::size_t t = 0; t < s.TypeLines().size(); ++t) {
    if (s.TypeLines()[t] == 0) continue;
    out << (first ? "" : ", ") << "S" << t << " " << s.TypeLines()[t];
    first = false;
  }
  out << (first ? "" : ", ") << "not records " << s.OtherLines() << ")\n";
  out << "data records: " << s.DataRecords() << ", data bytes: " << s.DataBytes() << " (" << s.CoveredBytes()
      << " addresses)\n";
  out << "ranges:" << (s.Ranges().empty() ? " none" : "") << "\n";
  for (const SrecRange& r : s.Ranges()) {
    out << "  0x" << Hex32(r.first) << " - 0x" << Hex32(r.last) << "  " << r.Size() << " bytes  CRC-32 "
        << Hex32(r.crc32) << "\n";
  }
  out << "CRC-32 of the data in address order: " << Hex32(s.Crc32()) << "\n";
  const std::vector<SrecProblem>& problems = s.Problems();
  if (problems.empty()) {
    out << "no errors\n";
    return;
  }
  out << problems.size() << (problems.size() == 1 ? " error:\n" : " errors:\n");
  // Only the listing is capped; the heading gives the full count. With 130 faults, 100 are listed
  // and the last line says 30 more.
  const std::size_t listed = std::min(problems.size(), kMaxListedProblems);
  for (std::size_t i = 0; i < listed; ++i) {
    // A fault without a positive line number is printed without the "line" prefix; PrintJson
    // writes the number as it is.
    out << "  " << (problems[i].line > 0 ? "line " + std::to_string(problems[i].line) + ": " : "")
        << problems[i].message << "\n";
  }
  if (listed < problems.size()) out << "  ... and " << problems.size() - listed << " more\n";
}

// Unlike the text form, this writes every record type even when its count is 0, so the keys do not
// vary with the counts. Addresses are decimal numbers, while CRCs are hex strings.
void PrintJson(const std::string& path, const SrecImage& s, std::ostream& out) {
  out << "{\"file\":" << JsonString(path) << ",\"lines\":" << s.Lines() << ",\"records\":{";
  for (std::size_t t = 0; t < s.TypeLines().size(); ++t) {
    out << (t ? "," : "") << "\"S" << t << "\":" << s.TypeLines()[t];
  }
  out << "},\"other_lines\":" << s.OtherLines() << ",\"data_records\":" << s.DataRecords()
      << ",\"data_bytes\":" << s.DataBytes() << ",\"covered_bytes\":" << s.CoveredBytes()
      << ",\"crc32\":" << JsonString(Hex32(s.Crc32())) << ",\"ranges\":[";
  for (std::size_t i = 0; i < s.Ranges().size(); ++i) {
    const SrecRange& r = s.Ranges()[i];
    out << (i ? "," : "") << "{\"first\":" << r.first << ",\"last\":" << r.last << ",\"bytes\":" << r.Size()
        << ",\"crc32\":" << JsonString(Hex32(r.crc32)) << "}";
  }
  out << "],\"errors\":[";
  for (std::size_t i = 0; i < s.Problems().size(); ++i) {
    const SrecProblem& p = s.Problems()[i];
    out << (i ? "," : "") << "{\"line\":" << p.line << ",\"kind\":" << JsonString(SrecFaultName(p.fault))
        << ",\"message\":" << JsonString(p.message) << "}";
  }
  out << "]}\n";
}

}  // namespace

int RunSrecInfo(const std::string& path, bool json, std::ostream& out, std::ostream& err) {
  const SrecImageRead read = ReadSrecImage(path);
  // Returns before anything is printed, so `out` stays empty for an unreadable file and never
  // holds part of a JSON object.
  if (!read.Readable()) {
    err << read.error << "\n";
    return 2;
  }
  if (json) {
    PrintJson(path, read.image, out);
  } else {
    PrintText(path, read.image, out);
  }
  // The status comes from the image itself, so it is the same for both formats and unaffected by
  // the cap on listed faults.
  return read.image.Clean() ? 0 : 1;
}

}  // namespace zz
