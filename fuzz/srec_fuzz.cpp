// SPDX-License-Identifier: GPL-2.0-or-later
// The S-record reader and the ROM checks on any text: the image of a file
// read once, its verdict, its bytes, and whether each variant would take it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "loader/rom_file.h"
#include "srec/crc32.h"
#include "srec/image.h"
#include "srec/record.h"

namespace {

// What the image says of itself must agree: ranges ascending and apart, the
// covered bytes and the CRC of all data the ranges' own.
void CheckImage(const zz::SrecImage& image) {
  ZZ_FUZZ_CHECK(image.Clean() == (image.FirstFault() == nullptr));
  std::uint64_t covered = 0;
  std::vector<std::uint8_t> all;
  const zz::SrecRange* previous = nullptr;
  for (const zz::SrecRange& r : image.Ranges()) {
    ZZ_FUZZ_CHECK(r.first <= r.last);
    if (previous != nullptr) ZZ_FUZZ_CHECK(std::uint64_t{previous->last} + 1 < r.first);
    previous = &r;
    covered += r.Size();
    if (r.Size() > (1u << 20)) continue;  // keep the copy small; the count still adds up
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(r.Size()));
    image.CopyOut(r.first, bytes);
    ZZ_FUZZ_CHECK(zz::Crc32(bytes.data(), bytes.size()) == r.crc32);
    ZZ_FUZZ_CHECK(image.Crc32Over(r.first, r.last + std::uint64_t{1}) == r.crc32);
    all.insert(all.end(), bytes.begin(), bytes.end());
    ZZ_FUZZ_CHECK(image.ByteAt(r.first).has_value() && image.ByteAt(r.last).has_value());
  }
  ZZ_FUZZ_CHECK(covered == image.CoveredBytes());
  if (all.size() == covered) ZZ_FUZZ_CHECK(zz::Crc32(all.data(), all.size()) == image.Crc32());
  // Each address once: the records hold exactly the covered bytes.
  std::uint64_t kept = 0;
  for (const zz::SrecRecord& rec : image.Records()) {
    ZZ_FUZZ_CHECK(rec.End() <= (std::uint64_t{1} << 32));
    ZZ_FUZZ_CHECK(image.Data(rec).size() == rec.length);
    kept += rec.length;
  }
  ZZ_FUZZ_CHECK(kept == image.CoveredBytes());
  for (const zz::SrecProblem& p : image.Problems()) {
    ZZ_FUZZ_CHECK(p.line >= 0 && p.line <= image.Lines());
    ZZ_FUZZ_CHECK(!zz::DescribeSrecProblem("rom", p).empty());
  }
}

// A clean image written back record by record reads back to the same bytes.
void CheckRoundTrip(const zz::SrecImage& image) {
  if (!image.Clean()) return;
  std::string text;
  for (const zz::SrecRecord& rec : image.Records()) {
    const auto line = zz::SrecRecordText(static_cast<char>('0' + rec.type), rec.address, image.Data(rec));
    ZZ_FUZZ_CHECK(line.has_value());
    text += *line + "\n";
  }
  text += "S70500000000FA\n";
  const zz::SrecImage again = zz::SrecImage::FromText(text);
  ZZ_FUZZ_CHECK(again.Clean());
  ZZ_FUZZ_CHECK(again.Crc32() == image.Crc32());
  ZZ_FUZZ_CHECK(again.CoveredBytes() == image.CoveredBytes());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto rom = zz::LoadedRom::FromText("rom", text);
  CheckImage(rom->Image());
  CheckRoundTrip(rom->Image());
  for (int variant = 1; variant <= 10; ++variant) {
    const zz::Status fit = rom->CheckFor(variant);
    // A ROM with faults is refused by every variant.
    if (!rom->Image().Clean()) ZZ_FUZZ_CHECK(!fit);
  }
  (void)rom->Spans();
  return 0;
}
