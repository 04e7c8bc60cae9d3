// SPDX-License-Identifier: GPL-2.0-or-later
#include "srec/image.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "srec/crc32.h"

namespace zz {
namespace {

// digits is a minimum width, padded with zeros: 0x1A with 8 gives 0000001A, and a longer value is
// not cut. The buffer has room for the 16 digits of a 64-bit value.
std::string Hex(std::uint64_t v, int digits) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%0*llX", digits, static_cast<unsigned long long>(v));
  return buf;
}

std::string Column(std::size_t at) { return " (column " + std::to_string(at + 1) + ")"; }

bool IsBlankLine(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

// The next line of `text` from `pos`, and `pos` moved past its line end (LF,
// CRLF or CR).
std::string_view NextLine(std::string_view text, std::size_t& pos) {
  const std::size_t eol = text.find_first_of("\r\n", pos);
  const std::string_view line = text.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
  if (eol == std::string_view::npos) {
    pos = text.size();
  } else {
    // CR directly followed by LF counts as one line end: in "S1\r\nS9" eol is 2 and pos becomes 4.
    // Stepping by 1 would add a blank line after each CRLF.
    pos = eol + (text[eol] == '\r' && eol + 1 < text.size() && text[eol + 1] == '\n' ? 2 : 1);
  }
  return line;
}

}  // namespace

std::string DescribeSrecProblem(std::string_view file, const SrecProblem& p) {
  std::string out(file);
  if (p.line > 0) out += " line " + std::to_string(p.line);
  return out + ": " + p.message;
}

SrecImage SrecImage::FromText(std::string_view text, const SrecRecordSeen& seen) {
  SrecImage image;
  image.problems_.clear();
  long end_line = 0;    // the S5-S9 line that ended the data
  long data_lines = 0;  // S1/S2/S3 lines so far, sound or not
  bool terminated = false;  // an S7, S8 or S9 record after the data
  SrecDecoded record;
  const auto problem = [&](long n, SrecFault f, std::string detail) {
    image.problems_.push_back({n, f, SrecFaultText(f) + detail});
  };
  for (std::size_t pos = 0; pos < text.size();) {
    const std::string_view line = NextLine(text, pos);
    const long n = ++image.lines_;
    if (IsBlankLine(line)) {
      ++image.other_lines_;
      continue;
    }
    const bool typed = line.size() >= 2 && line[0] == 'S' && line[1] >= '0' && line[1] <= '9';
    if (typed) {
      const int type = line[1] - '0';
      ++image.type_lines_[static_cast<std::size_t>(type)];
      if (SrecIsData(type)) ++data_lines;
    } else {
      ++image.other_lines_;
    }
    if (const auto fault = DecodeSrecLine(line, record)) {
      std::string detail = Column(fault->at);
      if (fault->fault == SrecFault::kLineTooLong) {
        detail = " (" + std::to_string(line.size()) + " characters, at most " + std::to_string(kMaxRecordLine) + ")";
      } else if (fault->fault == SrecFault::kChecksum) {
        detail = " (column " + std::to_string(fault->at + 1) + ": " + std::string(line.substr(fault->at, 2)) +
                 ", should be " + Hex(fault->expected, 2) + ")";
      } else if (fault->fault == SrecFault::kNotRecord) {
        detail = "";
      }
      problem(n, fault->fault, detail);
      continue;
    }
    if (SrecIsData(record.type)) {
      if (end_line != 0) {
        problem(n, SrecFault::kAfterEnd, " (line " + std::to_string(end_line) + ")");
        continue;
      }
      if (seen) seen({record.address, static_cast<std::size_t>(record.length), n});
      image.Add(record, n);
      continue;
    }
    if (SrecIsCount(record.type) && record.address != static_cast<std::uint32_t>(data_lines)) {
      problem(n, SrecFault::kCountMismatch,
              ": it says " + std::to_string(record.address) + ", " + std::to_string(data_lines) + " precede it");
    }
    if (SrecEndsData(record.type) && end_line == 0) end_line = n;
    if (SrecIsTermination(record.type)) terminated = true;
  }
  // Empty data records alone give nothing to load either.
  if (image.data_bytes_ == 0) {
    problem(image.lines_, SrecFault::kNoData,
            text.empty() ? " (the file is empty)" : image.data_records_ == 0 ? "" : " (every data record is empty)");
  } else if (!terminated) {
    problem(image.lines_, SrecFault::kNoEnd,
            " after the data: the file may be cut off or still being written");
  }
  image.Build();
  std::stable_sort(image.problems_.begin(), image.problems_.end(),
                   [](const SrecProblem& a, const SrecProblem& b) { return a.line < b.line; });
  return image;
}

void SrecImage::Add(const SrecDecoded& record, long line) {
  ++data_records_;
  data_bytes_ += static_cast<std::uint64_t>(record.length);
  const std::uint64_t first = record.address;
  const std::uint64_t end = first + static_cast<std::uint64_t>(record.length);
  // The piece holding `first`, or the first one after it.
  auto it = pieces_.upper_bound(record.address);
  if (it != pieces_.begin() && std::prev(it)->second.end > first) --it;
  if (record.length == 0) {
    // An empty record puts nothing down; only its address is checked (where
    // no record put a byte, and once).
    const bool covered = it != pieces_.end() && it->first <= first;
    if (covered || !empty_at_.insert(record.address).second) return;
    records_.push_back({record.type, record.address, line, record_bytes_.size(), 0});
    return;
  }
  // The parts no earlier record covers; a byte already there that differs is
  // a fault (once per record), and the later byte is kept.
  struct Part {
    std::uint64_t first, end;
  };
  std::vector<Part> fresh;
  bool reported = false;
  std::uint64_t at = first;
  for (; it != pieces_.end() && it->first < end; ++it) {
    const std::uint64_t piece_first = it->first;
    Piece& piece = it->second;
    if (at < piece_first) fresh.push_back({at, piece_first});
    const std::uint64_t stop = std::min(end, piece.end);
    for (std::uint64_t a = std::max(at, piece_first); a < stop; ++a) {
      std::uint8_t& byte = record_bytes_[piece.offset + static_cast<std::size_t>(a - piece_first)];
      const std::uint8_t value = record.data[static_cast<std::size_t>(a - first)];
      if (byte == value) continue;
      if (!reported) {
        problems_.push_back({line, SrecFault::kOverlap,
                             std::string(SrecFaultText(SrecFault::kOverlap)) + ": 0x" + Hex(a, 8) + " holds " +
                                 Hex(byte, 2) + " from line " + std::to_string(records_[piece.record].line) +
                                 ", this record writes " + Hex(value, 2)});
        reported = true;
      }
      byte = value;
    }
    at = stop;
  }
  if (at < end) fresh.push_back({at, end});
  for (const Part& p : fresh) {
    const std::size_t offset = record_bytes_.size();
    const auto length = static_cast<std::size_t>(p.end - p.first);
    const auto* data = record.data.data() + (p.first - first);
    record_bytes_.insert(record_bytes_.end(), data, data + length);
    pieces_[static_cast<std::uint32_t>(p.first)] = {p.end, offset, records_.size()};
    records_.push_back({record.type, static_cast<std::uint32_t>(p.first), line, offset, length});
  }
}

void SrecImage::Build() {
  // Spans of touching pieces, in address order.
  spans_.clear();
  std::uint64_t span_end = 0;
  for (const auto& [first, piece] : pieces_) {
    if (spans_.empty() || first != span_end) spans_.push_back({first, {}});
    const auto* data = record_bytes_.data() + piece.offset;
    spans_.back().bytes.insert(spans_.back().bytes.end(), data, data + (piece.end - first));
    span_end = piece.end;
  }
  std::map<std::uint32_t, Piece>().swap(pieces_);
  std::set<std::uint32_t>().swap(empty_at_);
  ranges_.clear();
  for (const Span& s : spans_) {
    ranges_.push_back({s.first, static_cast<std::uint32_t>(s.first + s.bytes.size() - 1),
                       zz::Crc32(s.bytes.data(), s.bytes.size())});
  }
}

// Steps back one span from the first that starts above first, because that earlier span may reach
// into the window, and skips it if it ends too soon. A span at 0x100 of 0x20 bytes with the window
// [0x110, 0x200) gives offsets 0x10 to 0x20.
template <typename Each>
void SrecImage::ForEachPart(std::uint32_t first, std::uint64_t end, Each each) const {
  if (end <= first) return;
  auto it = std::upper_bound(spans_.begin(), spans_.end(), first,
                             [](std::uint32_t a, const Span& s) { return a < s.first; });
  if (it != spans_.begin()) --it;
  for (; it != spans_.end() && it->first < end; ++it) {
    const std::uint64_t span_end = std::uint64_t{it->first} + it->bytes.size();
    if (span_end <= first) continue;
    const std::uint64_t b = std::max<std::uint64_t>(first, it->first) - it->first;
    const std::uint64_t e = std::min(end, span_end) - it->first;
    each(*it, static_cast<std::size_t>(b), static_cast<std::size_t>(e));
  }
}

std::uint64_t SrecImage::CoveredBytes() const {
  std::uint64_t n = 0;
  for (const Span& s : spans_) n += s.bytes.size();
  return n;
}

std::uint32_t SrecImage::Crc32() const {
  std::uint32_t crc = 0;
  // Each span continues the previous result, which equals one CRC over the joined bytes.
  for (const Span& s : spans_) crc = zz::Crc32(s.bytes.data(), s.bytes.size(), crc);
  return crc;
}

std::uint32_t SrecImage::Crc32Over(std::uint32_t first, std::uint64_t end, std::uint8_t fill) const {
  std::array<std::uint8_t, 4096> fills;
  fills.fill(fill);
  std::uint32_t crc = 0;
  // Feeds the gap up to `to` in blocks and moves `at` along: 10000 bytes go in as 4096, 4096 and
  // 1808.
  const auto fill_to = [&](std::uint64_t& at, std::uint64_t to) {
    while (at < to) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(to - at, fills.size()));
      crc = zz::Crc32(fills.data(), n, crc);
      at += n;
    }
  };
  std::uint64_t at = first;
  ForEachPart(first, end, [&](const Span& s, std::size_t b, std::size_t e) {
    fill_to(at, s.first + std::uint64_t{b});
    crc = zz::Crc32(s.bytes.data() + b, e - b, crc);
    at = s.first + std::uint64_t{e};
  });
  // Covers the gap after the last span, or the whole window when no span touches it.
  fill_to(at, end);
  return crc;
}

std::optional<std::uint8_t> SrecImage::ByteAt(std::uint32_t address) const {
  std::optional<std::uint8_t> value;
  // The end is widened first: for address 0xFFFFFFFF a 32-bit sum would be 0, an empty window.
  ForEachPart(address, std::uint64_t{address} + 1,
              [&](const Span& s, std::size_t b, std::size_t) { value = s.bytes[b]; });
  return value;
}

void SrecImage::CopyOut(std::uint32_t first, std::span<std::uint8_t> out, std::uint8_t fill) const {
  // Filling everything first leaves only the covered parts to copy. A span at 0x110 copied with
  // first 0x100 lands at out offset 0x10.
  std::fill(out.begin(), out.end(), fill);
  ForEachPart(first, std::uint64_t{first} + out.size(), [&](const Span& s, std::size_t b, std::size_t e) {
    std::copy(s.bytes.begin() + static_cast<std::ptrdiff_t>(b), s.bytes.begin() + static_cast<std::ptrdiff_t>(e),
              out.begin() + static_cast<std::ptrdiff_t>(s.first + b - first));
  });
}

}  // namespace zz
