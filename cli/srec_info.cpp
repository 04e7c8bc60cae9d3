#include "cli/srec_info.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "cli/json_text.h"
#include "srec/crc32.h"
#include "srec/sxfile.h"

namespace zz {
namespace {

// Text output lists at most this many faults; JSON lists them all.
constexpr std::size_t kMaxListedProblems = 100;

struct FaultRow {
  SrecFault fault;
  const char* name;
};
constexpr FaultRow kFaultNames[] = {
    {SrecFault::kChecksum, "checksum"},          {SrecFault::kBadHex, "bad-hex"},
    {SrecFault::kBadCount, "bad-count"},         {SrecFault::kLineTooLong, "line-too-long"},
    {SrecFault::kAfterEnd, "data-after-end"},    {SrecFault::kCountMismatch, "count-mismatch"},
};

struct DecodeFault {
  SrecError error;
  SrecFault fault;
};
constexpr DecodeFault kDecodeFaults[] = {
    {SrecError::kChecksum, SrecFault::kChecksum},
    {SrecError::kBadHex, SrecFault::kBadHex},
    {SrecError::kBadCount, SrecFault::kBadCount},
    {SrecError::kLineTooLong, SrecFault::kLineTooLong},
};

SrecFault FaultOf(SrecError e) {
  for (const DecodeFault& d : kDecodeFaults) {
    if (d.error == e) return d.fault;
  }
  return SrecFault::kBadCount;
}

bool IsDataType(int type) { return type >= 1 && type <= 3; }
bool EndsData(int type) { return type == 5 || type == 7; }
bool IsCountType(int type) { return type == 5 || type == 6; }

// A data record's bytes, kept in file order until the ranges are built.
struct Piece {
  std::uint64_t start;
  std::size_t offset;  // into the byte pool
  std::size_t length;
};

std::vector<SrecRange> BuildRanges(std::vector<Piece> pieces, const std::vector<std::uint8_t>& pool) {
  std::erase_if(pieces, [](const Piece& p) { return p.length == 0; });
  // Spans of touching or overlapping pieces, in address order.
  struct Span {
    std::uint64_t start, end;  // end exclusive
  };
  std::vector<Span> spans;
  spans.reserve(pieces.size());
  for (const Piece& p : pieces) spans.push_back({p.start, p.start + p.length});
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  std::vector<Span> merged;
  for (const Span& s : spans) {
    if (!merged.empty() && s.start <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, s.end);
    } else {
      merged.push_back(s);
    }
  }
  // Lay the pieces down in file order: a later record overwrites an earlier one.
  std::vector<std::vector<std::uint8_t>> bytes(merged.size());
  for (std::size_t i = 0; i < merged.size(); ++i) bytes[i].resize(merged[i].end - merged[i].start);
  for (const Piece& p : pieces) {
    const auto it = std::upper_bound(merged.begin(), merged.end(), p.start,
                                     [](std::uint64_t a, const Span& s) { return a < s.start; });
    const std::size_t i = static_cast<std::size_t>(it - merged.begin()) - 1;
    std::memcpy(bytes[i].data() + (p.start - merged[i].start), pool.data() + p.offset, p.length);
  }
  std::vector<SrecRange> ranges;
  for (std::size_t i = 0; i < merged.size(); ++i) {
    ranges.push_back({static_cast<std::uint32_t>(merged[i].start), static_cast<std::uint32_t>(merged[i].end - 1),
                      Crc32(bytes[i].data(), bytes[i].size())});
  }
  return ranges;
}

std::string Hex32(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

}  // namespace

const char* SrecFaultName(SrecFault f) {
  for (const FaultRow& r : kFaultNames) {
    if (r.fault == f) return r.name;
  }
  return "unknown";
}

SrecSummary ScanSrec(std::istream& in) {
  SrecSummary s;
  std::vector<Piece> pieces;
  std::vector<std::uint8_t> pool;
  long end_line = 0;        // the line of the S5/S7 that ended the data
  long data_lines = 0;      // S1/S2/S3 lines so far, sound or not
  std::string line;
  std::uint8_t data[kMaxRecordData];
  while (std::getline(in, line)) {
    const long n = ++s.lines;
    if (line.size() < 2 || line[0] != 'S' || line[1] < '0' || line[1] > '9') {
      ++s.other_lines;
      continue;
    }
    const int type = line[1] - '0';
    ++s.records[static_cast<std::size_t>(type)];
    if (IsDataType(type)) ++data_lines;
    if (line.size() > static_cast<std::size_t>(kMaxRecordLine)) {
      s.problems.push_back({n, SrecFault::kLineTooLong,
                            std::string(SrecErrorText(SrecError::kLineTooLong)) + " (" +
                                std::to_string(line.size()) + " characters, at most " +
                                std::to_string(kMaxRecordLine) + ")"});
      continue;
    }
    std::uint32_t address = 0;
    int length = 0;
    SrecError e = SrecError::kNone;
    if (DecodeRecord(line.c_str(), address, length, data, &e) != 0) {
      s.problems.push_back({n, FaultOf(e), SrecErrorText(e)});
      continue;
    }
    if (IsDataType(type)) {
      if (end_line != 0) {
        s.problems.push_back({n, SrecFault::kAfterEnd,
                              "data record after the end of the data (line " + std::to_string(end_line) + ")"});
        continue;
      }
      ++s.data_records;
      s.data_bytes += static_cast<std::uint64_t>(length);
      pieces.push_back({address, pool.size(), static_cast<std::size_t>(length)});
      pool.insert(pool.end(), data, data + length);
      continue;
    }
    if (IsCountType(type) && address != static_cast<std::uint32_t>(data_lines)) {
      s.problems.push_back({n, SrecFault::kCountMismatch,
                            "count record says " + std::to_string(address) + " data records, " +
                                std::to_string(data_lines) + " precede it"});
    }
    if (EndsData(type) && end_line == 0) end_line = n;
  }
  s.read_failed = in.bad();
  s.ranges = BuildRanges(std::move(pieces), pool);
  return s;
}

namespace {

void PrintText(const std::string& path, const SrecSummary& s, std::ostream& out) {
  std::uint64_t covered = 0;
  for (const SrecRange& r : s.ranges) covered += r.Size();
  out << path << "\n" << "lines: " << s.lines << " (";
  bool first = true;
  for (std::size_t t = 0; t < s.records.size(); ++t) {
    if (s.records[t] == 0) continue;
    out << (first ? "" : ", ") << "S" << t << " " << s.records[t];
    first = false;
  }
  out << (first ? "" : ", ") << "not records " << s.other_lines << ")\n";
  out << "data records: " << s.data_records << ", data bytes: " << s.data_bytes << " (" << covered
      << " addresses)\n";
  out << "ranges:" << (s.ranges.empty() ? " none" : "") << "\n";
  for (const SrecRange& r : s.ranges) {
    out << "  0x" << Hex32(r.first) << " - 0x" << Hex32(r.last) << "  " << r.Size() << " bytes  CRC-32 "
        << Hex32(r.crc32) << "\n";
  }
  if (s.problems.empty()) {
    out << "no errors\n";
    return;
  }
  out << s.problems.size() << (s.problems.size() == 1 ? " error:\n" : " errors:\n");
  const std::size_t listed = std::min(s.problems.size(), kMaxListedProblems);
  for (std::size_t i = 0; i < listed; ++i) {
    out << "  line " << s.problems[i].line << ": " << s.problems[i].message << "\n";
  }
  if (listed < s.problems.size()) out << "  ... and " << s.problems.size() - listed << " more\n";
}

void PrintJson(const std::string& path, const SrecSummary& s, std::ostream& out) {
  std::uint64_t covered = 0;
  for (const SrecRange& r : s.ranges) covered += r.Size();
  out << "{\"file\":" << JsonString(path) << ",\"lines\":" << s.lines << ",\"records\":{";
  for (std::size_t t = 0; t < s.records.size(); ++t) out << (t ? "," : "") << "\"S" << t << "\":" << s.records[t];
  out << "},\"other_lines\":" << s.other_lines << ",\"data_records\":" << s.data_records
      << ",\"data_bytes\":" << s.data_bytes << ",\"covered_bytes\":" << covered << ",\"ranges\":[";
  for (std::size_t i = 0; i < s.ranges.size(); ++i) {
    const SrecRange& r = s.ranges[i];
    out << (i ? "," : "") << "{\"first\":" << r.first << ",\"last\":" << r.last << ",\"bytes\":" << r.Size()
        << ",\"crc32\":" << JsonString(Hex32(r.crc32)) << "}";
  }
  out << "],\"errors\":[";
  for (std::size_t i = 0; i < s.problems.size(); ++i) {
    const SrecProblem& p = s.problems[i];
    out << (i ? "," : "") << "{\"line\":" << p.line << ",\"kind\":" << JsonString(SrecFaultName(p.fault))
        << ",\"message\":" << JsonString(p.message) << "}";
  }
  out << "]}\n";
}

}  // namespace

int RunSrecInfo(const std::string& path, bool json, std::ostream& out, std::ostream& err) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    err << path << ": is a directory, not an S-record file\n";
    return 2;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    err << path << ": cannot be opened: " << std::strerror(errno) << "\n";
    return 2;
  }
  const SrecSummary s = ScanSrec(in);
  if (s.read_failed) {
    err << path << ": read failed after line " << s.lines << "\n";
    return 2;
  }
  if (json) {
    PrintJson(path, s, out);
  } else {
    PrintText(path, s, out);
  }
  return s.problems.empty() ? 0 : 1;
}

}  // namespace zz
