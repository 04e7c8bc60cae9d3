// SPDX-License-Identifier: GPL-2.0-or-later
#include "loader/rom_file.h"

#include <algorithm>
#include <cstdio>

#include "loader/rom_image.h"
#include "loader/variants.h"

namespace zz {
namespace {

// fgets with a 256-byte buffer: each call takes up to 255 characters, or up
// to and including a line feed.
int BufferedLines(std::string_view text) {
  // A line of 300 characters and its line feed is 301 bytes: takes of 255 and 46, so it counts 2.
  // A last line without a line feed still counts, and empty text gives 0.
  constexpr std::size_t kTake = 255;
  int n = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t lf = text.find('\n', at);
    const std::size_t line_end = lf == std::string_view::npos ? text.size() : lf + 1;
    at += std::min(kTake, line_end - at);
    ++n;
  }
  return n;
}

// Data records of the file that left something in the image.
std::uint64_t RecordsKept(const SrecImage& image) {
  std::uint64_t n = 0;
  // Neighbouring entries with the same line number count as one record, so this relies on the
  // pieces of a line standing together and on line numbers that start above 0.
  long line = 0;
  for (const SrecRecord& r : image.Records()) {
    if (r.line != line) ++n;
    line = r.line;
  }
  return n;
}

}  // namespace

// Only an unreadable file fails here; faults in the records stay in the image until CheckFor is
// called.
Expected<LoadedRom::Shared> LoadedRom::Read(const std::string& path, const StopCheck& stop) {
  SrecFileText file = ReadWholeFile(path, stop);
  if (!file.Readable()) return Unexpected(file.error);
  return Shared(Make(SrecFileName(path), file.text));
}

LoadedRom::Shared LoadedRom::FromText(const std::string& name, std::string_view text) { return Make(name, text); }

std::shared_ptr<LoadedRom> LoadedRom::Make(const std::string& name, std::string_view text) {
  auto rom = std::make_shared<LoadedRom>();
  rom->name_ = name;
  WholeImageEndMark mark;
  // The mark is fed during parsing because it depends on file order. With 16-byte records at
  // 0x400000, 0x400010 and 0x400020, the first sets 0x400015, the second begins below that and is
  // passed over, and the third sets 0x400035.
  rom->image_ = SrecImage::FromText(text, [&mark](const SrecFileRecord& r) { mark.Add(r.address, r.length); });
  rom->whole_image_end_ = mark.Value();
  // Data records that left nothing in the image are the repeats: 100 buffered lines with 3 such
  // records give a progress range of 97.
  const std::uint64_t repeats = rom->image_.DataRecords() - RecordsKept(rom->image_);
  rom->progress_lines_ = BufferedLines(text) - static_cast<int>(repeats);
  return rom;
}

std::vector<RomSpan> LoadedRom::Spans() const {
  std::vector<RomSpan> spans;
  for (const SrecRange& r : image_.Ranges()) {
    RomSpan span;
    span.address = r.first;
    // The buffer gets its full size first, since CopyOut is handed the vector to fill.
    span.bytes.resize(static_cast<std::size_t>(r.Size()));
    image_.CopyOut(r.first, span.bytes);
    spans.push_back(std::move(span));
  }
  return spans;
}

Expected<LoadedRom::Shared> LoadedRom::ReadFor(const std::string& path, int variant, bool check_map,
                                               const StopCheck& stop, bool allow_missing_end) {
  return ReadFor(path, std::vector<int>{variant}, check_map, stop, allow_missing_end);
}

Expected<LoadedRom::Shared> LoadedRom::ReadFor(const std::string& path, const std::vector<int>& variants,
                                               bool check_map, const StopCheck& stop, bool allow_missing_end) {
  SrecFileText file = ReadWholeFile(path, stop);
  if (!file.Readable()) return Unexpected(file.error);
  std::shared_ptr<LoadedRom> rom = Make(SrecFileName(path), file.text);
  // Must be set before the loop: CheckFor is called there without its third argument and learns of
  // the waiver from this member.
  rom->allow_missing_end_ = allow_missing_end;
  for (const int variant : variants) {
    if (Status fit = rom->CheckFor(variant, check_map); !fit) return Unexpected(fit.error());
  }
  // Recorded only after the loop, so a ROM that failed for one variant is never handed out as
  // checked.
  rom->file_checked_ = true;
  rom->map_checked_ = check_map;
  rom->checked_variants_ = variants;
  return Shared(std::move(rom));
}

// Faults of the file do not depend on the variant, so without the map any earlier ReadFor is
// enough. After a map check for variants 3 and 5, a map query for 8 is false, while one without
// the map is true.
bool LoadedRom::CheckedFor(int variant, bool check_map) const {
  return file_checked_ && (!check_map || (map_checked_ && std::find(checked_variants_.begin(), checked_variants_.end(),
                                                                    variant) != checked_variants_.end()));
}

Status LoadedRom::CheckFor(int variant, bool check_map, bool allow_missing_end) const {
  // The first problem not waived decides, and it is reported ahead of any map error.
  for (const SrecProblem& p : image_.Problems()) {
    if ((allow_missing_end || allow_missing_end_) && p.fault == SrecFault::kNoEnd) continue;
    return Unexpected(DescribeSrecProblem(name_, p));
  }
  if (!check_map) return {};
  for (const SrecRecord& r : image_.Records()) {
    if (!InFlashMap(variant, r.address, static_cast<std::uint32_t>(r.length))) {
      // An empty record has no last byte, and End() - 1 would fall before its address, so the
      // address itself stands in.
      const std::uint32_t last = r.length == 0 ? r.address : static_cast<std::uint32_t>(r.End() - 1);
      return Unexpected(name_ + " line " + std::to_string(r.line) + ": record at " + HexAddress(r.address) +
                        (r.length > 1 ? "-" + HexAddress(last) : "") + " lies outside the flash of variant " +
                        std::to_string(variant) + " (" + FlashMapText(variant) + ")");
    }
  }
  return {};
}

}  // namespace zz
