// `srec`: what an S-record file holds, and every fault in it.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace zz {

enum class SrecFault {
  kChecksum,
  kBadHex,
  kBadCount,     // the count does not fit its address or its line
  kLineTooLong,  // over kMaxRecordLine characters
  kAfterEnd,     // a data record after the S5/S7 line that ends the data
  kCountMismatch,  // an S5/S6 count that differs from the data records before it
};

// Stable name of a fault (the JSON "kind").
const char* SrecFaultName(SrecFault f);

struct SrecProblem {
  long line = 0;  // 1-based
  SrecFault fault = SrecFault::kChecksum;
  std::string message;
};

// One run of covered addresses: contiguous or overlapping data merged, the
// later record's bytes winning where records overlap.
struct SrecRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;  // inclusive
  std::uint32_t crc32 = 0;
  std::uint64_t Size() const { return std::uint64_t{last} - first + 1; }
};

struct SrecSummary {
  long lines = 0;
  std::array<long, 10> records{};  // lines of type S0..S9
  long other_lines = 0;            // lines that are not records
  long data_records = 0;           // sound data records before the end of the data
  std::uint64_t data_bytes = 0;    // their data bytes
  std::vector<SrecRange> ranges;   // ascending
  std::vector<SrecProblem> problems;
  bool read_failed = false;        // the stream broke before its end
};

// Scans S-record text line by line to its end; a fault never stops the scan.
// S1/S2/S3 records have 4/6/8 address digits; the first S5 or S7 line ends
// the data, and data records after it are faults.
SrecSummary ScanSrec(std::istream& in);

// Prints the summary of the file at `path` to `out` (plain text, or one JSON
// object). Returns 0 for a file without faults, 1 for a file with faults, 2
// when the file cannot be read (a message goes to `err`).
int RunSrecInfo(const std::string& path, bool json, std::ostream& out, std::ostream& err);

}  // namespace zz
