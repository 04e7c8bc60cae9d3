// SPDX-License-Identifier: GPL-2.0-or-later
#include "tools/c33as/output.h"

#include <cstdio>
#include <fstream>

#include "srec/sxfile.h"

namespace zz::c33 {
namespace {

constexpr int kSrecDataBytes = 32;
// A flat image spans every gap between the lowest and the highest byte; one
// beyond this size comes from a stray .org (or from code and data far apart,
// which the S-record output carries without the gap) and is refused rather
// than written as gigabytes of fill.
constexpr std::uint64_t kMaxFlatBytes = std::uint64_t{1} << 26;

Status WriteFile(const std::string& path, const void* data, std::size_t size) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (f) f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!f) return Unexpected("cannot write " + path);
  return {};
}

}  // namespace

Status WriteBinary(const AsmResult& r, const std::string& path) {
  if (!r.chunks.empty()) {
    const Chunk& last = r.chunks.back();
    const std::uint64_t span = std::uint64_t{last.address} + last.bytes.size() - r.Lowest();
    if (span > kMaxFlatBytes) {
      char buf[160];
      std::snprintf(buf, sizeof buf, "the flat binary would span %llu bytes (0x%x to 0x%llx); keep the .org ranges closer or use --srec",
                    static_cast<unsigned long long>(span), r.Lowest(),
                    static_cast<unsigned long long>(std::uint64_t{last.address} + last.bytes.size() - 1));
      return Unexpected(buf);
    }
  }
  const auto bytes = r.Flat(0);
  return WriteFile(path, bytes.data(), bytes.size());
}

std::string MapText(const AsmResult& r) {
  std::string text;
  for (const SymbolInfo& s : r.symbols) {
    char line[64];
    std::snprintf(line, sizeof line, "%08x  %-6s ", s.value, s.label ? "label" : "equ");
    text += line + s.name + "\n";
  }
  return text;
}

Status WriteMap(const AsmResult& r, const std::string& path) {
  const std::string text = MapText(r);
  return WriteFile(path, text.data(), text.size());
}

Status WriteSrec(const AsmResult& r, const std::string& path) {
  SXFILE_T f(path, std::ios::out);
  bool ok = f.StreamFailed() == 0;
  for (const Chunk& c : r.chunks) {
    for (std::size_t i = 0; ok && i < c.bytes.size(); i += kSrecDataBytes) {
      const int len = static_cast<int>(std::min<std::size_t>(kSrecDataBytes, c.bytes.size() - i));
      ok = f.WriteRecord(c.address + static_cast<std::uint32_t>(i), len, c.bytes.data() + i, '3') == 0;
    }
  }
  if (ok) ok = f.WriteRecord(r.entry, 0, nullptr, '7') == 0;
  if (!ok) return Unexpected("cannot write " + path);
  return {};
}

}  // namespace zz::c33
