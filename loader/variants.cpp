// SPDX-License-Identifier: GPL-2.0-or-later
#include "loader/variants.h"

#include <algorithm>
#include <iterator>

#include <cstdio>

#include "link/marlix_io.h"

namespace zz {
namespace {

using enum WakeKind;
using enum UploadForm;

// The restart address shared by the eight 68k rows; it lies inside the flash map of each of them,
// so a loaded ROM may cover it.
constexpr std::uint32_t k68kRestart = 0x400420;
constexpr CpuFamily kM68k = CpuFamily::kM68k;
constexpr CpuFamily kS1c33 = CpuFamily::kS1c33;
constexpr EraseReplies kTwo = EraseReplies::kTwo;
constexpr EraseReplies kOne = EraseReplies::kOneAfterErase;
constexpr LinkCommand k84 = LinkCommand::kWriteFlash;
constexpr LinkCommand k89 = LinkCommand::kWriteFlashAlt;

// Serves both pair tables of a column: base and mask in regions, base and option in groups.
struct Pair {
  std::uint32_t a, b;
};
// A pair counts as absent only when both halves are zero, so a real entry of 0, 0 cannot be
// expressed here.
constexpr Pair kNoPair{0, 0};
// Negative, so it lies outside the range of a real byte: 0x00 and 0xFF both stay usable as values.
constexpr int kNoByte = -1;
constexpr int kNoWord = -1;

// One column of the profile table; zero pairs and -1 values are absent.
struct ProfileColumn {
  // The position in each array is the slot ProfileOf fills, so an absent entry must keep its
  // place. In bytes and words an initializer left out would become 0, which counts as a present
  // value; absence there has to be written as -1.
  Pair regions[4];       // base, mask
  int bytes[8];
  int words[4];
  Pair groups[8];        // base, option
};

constexpr ProfileColumn kColumn1 = {
    {{0x00000013, 0x00001F7F}, {0x00400013, 0x0007FF7D}, kNoPair, kNoPair},
    {0xFF, 0x21, 0xFF, kNoByte, 0x4A, 0x4A, 0x4A, 0x20},
    {kNoWord, 0x6440, 0xD415, 0x007A},
    {{0x00E00101, 0xF907F301}, {0x00490101, 0xF903F301}, kNoPair, kNoPair, kNoPair, kNoPair,
     {0x00490041, 0xF903F201}, {0x00400141, 0xF907F381}},
};
// Differs from kColumn1 in its four words alone. An edit here reaches five variants, among them
// 10, the one S1C33 board with a profile.
constexpr ProfileColumn kColumn2 = {  // variants 2, 3, 6, 7, 10
    {{0x00000013, 0x00001F7F}, {0x00400013, 0x0007FF7D}, kNoPair, kNoPair},
    {0xFF, 0x21, 0xFF, kNoByte, 0x4A, 0x4A, 0x4A, 0x20},
    {0x0382, 0xEFFE, 0x9C35, 0x00B6},
    {{0x00E00101, 0xF907F301}, {0x00490101, 0xF903F301}, kNoPair, kNoPair, kNoPair, kNoPair,
     {0x00490041, 0xF903F201}, {0x00400141, 0xF907F381}},
};
// No byte register is given, so ProfileOf leaves all eight ByteRegs unset; the third region is in
// use only here.
constexpr ProfileColumn kColumn4 = {
    {{0x00000013, 0x00001F7F}, {0x00400013, 0x0007FF7D}, {0x00490013, 0x000FFF71}, kNoPair},
    {kNoByte, kNoByte, kNoByte, kNoByte, kNoByte, kNoByte, kNoByte, kNoByte},
    {0x0382, 0xEFFE, 0x9C35, 0x00B6},
    {{0x00E00101, 0xF907F301}, {0x00490101, 0xF903F301}, kNoPair, kNoPair, kNoPair, kNoPair,
     {0x00490041, 0xF903F201}, {0x00400141, 0xF907F381}},
};
// The first group is absent but still holds slot 0, which keeps the other groups at their indexes.
constexpr ProfileColumn kColumn5 = {
    {{0x00000013, 0x00001F7F}, {0x00400013, 0x000FFF7D}, kNoPair, kNoPair},
    {0xFF, 0x21, 0xFF, kNoByte, 0x4A, 0x4A, 0x4A, 0x20},
    {0x0782, 0xEFFE, 0x9C35, 0x00B6},
    {kNoPair, {0x00500101, 0xF903F301}, kNoPair, kNoPair, kNoPair, kNoPair, {0x00500041, 0xF903F201},
     {0x00400141, 0xF90FF381}},
};
constexpr ProfileColumn kColumn8 = {
    {{0x00000013, 0x00001F7F}, {0x00400011, 0x001FFF71}, kNoPair, kNoPair},
    {0xFF, 0x21, 0xFF, kNoByte, 0x4A, 0x4A, 0x4A, 0x20},
    {0x0E82, 0xEFFE, 0x9C35, 0x00B6},
    {{0x00E00101, 0xF907F301}, {0x00600101, 0xF903F301}, kNoPair, kNoPair, kNoPair, kNoPair,
     {0x00600041, 0xF903F201}, {0x00400141, 0xF91FF381}},
};

constexpr std::uint32_t kRegBase = 0xFFF000;
constexpr std::uint32_t kScratchAddr = 0x810;

// Flash maps, from the board-side erase lists and the flash regions of the
// profiles.
constexpr FlashRange kFlash68k[] = {{0x400000, 0x47FFFF}};
// Variant 5's monitor never erases 0x406000-0x41FFFF.
constexpr FlashRange kFlashVariant5[] = {{0x400000, 0x405FFF}, {0x420000, 0x4FFFFF}};
// Variant 8: the whole-image window (the chip is larger).
constexpr FlashRange kFlashVariant8[] = {{0x400000, 0x47FFFF}};
// Variant 9: above the boot area and the resident entry (0xC00000-0xC07FFF).
constexpr FlashRange kFlashVariant9[] = {{0xC08000, 0xC7FFFF}};
// The variant's restart address 0xC05020 lies inside this range, while variant 9's 0xC04020 lies
// below its own.
constexpr FlashRange kFlashVariant10[] = {{0xC05000, 0xC3FFFF}};

// The sectors of each image's flash, in address order: what its whole erase
// clears, one by one (image A's erase list; image B's sectors and blocks;
// image C's sixteen sectors around the gap it never erases; the chip's
// sectors in the window images D and E erase whole), as runs of equal
// sectors. Every map above is tiled by its image's sectors.
struct SectorRun {
  std::uint32_t first;
  std::uint32_t size;
  int count;
};
constexpr SectorRun kSectorsA[] = {{0xC08000, 0x8000, 1}, {0xC10000, 0x10000, 7}};
constexpr SectorRun kSectorsB[] = {{0xC05000, 0x1000, 11}, {0xC10000, 0x10000, 3}};
constexpr SectorRun kSectorsC[] = {{0x400000, 0x4000, 1}, {0x404000, 0x2000, 1}, {0x420000, 0x10000, 14}};
constexpr SectorRun kSectorsDE[] = {
    {0x400000, 0x4000, 1}, {0x404000, 0x2000, 2}, {0x408000, 0x8000, 1}, {0x410000, 0x10000, 7}};
// Image F's page-program chip: its monitor's sector erase is not one the
// chip knows, so none is ever sent; 64 KB counts what a repair rewrites.
constexpr SectorRun kSectorsF[] = {{0x400000, 0x10000, 8}};

struct FlashGeometry {
  std::span<const SectorRun> sectors;
  // The monitor's command that erases one of those sectors alone: the
  // specified CmdEraseSector, image B's CmdEraseListed, or none (kNoSectorErase).
  LinkCommand sector_erase;
};
constexpr LinkCommand kNoSectorErase = LinkCommand::kRspData;  // never a request
constexpr FlashGeometry kGeometryA{kSectorsA, LinkCommand::kEraseSector};
constexpr FlashGeometry kGeometryB{kSectorsB, LinkCommand::kEraseListed};
constexpr FlashGeometry kGeometryC{kSectorsC, LinkCommand::kEraseSector};
constexpr FlashGeometry kGeometryDE{kSectorsDE, LinkCommand::kEraseSector};
constexpr FlashGeometry kGeometryF{kSectorsF, kNoSectorErase};

struct VariantRow {
  VariantTraits traits;
  const ProfileColumn* profile;  // none for variant 9
  std::span<const FlashRange> flash;
  const FlashGeometry* geometry;
};

// Variants 1 to 10. Traits: family, wake-up, erase replies, armed erase, port
// control first, restart address; image, run address, monitor speed, upload
// form, flash write command.
constexpr VariantRow kVariants[kVariantCount] = {
    {{kM68k, kSync19200, kTwo, false, false, k68kRestart, 'E', 0x490000, 38400, kSrecStream, k84}, &kColumn1, kFlash68k, &kGeometryDE},
    {{kM68k, kCommon, kTwo, false, false, k68kRestart, 'D', 0x490000, 38400, kSrecStream, k84}, &kColumn2, kFlash68k, &kGeometryDE},
    {{kM68k, kCommon, kTwo, false, false, k68kRestart, 'D', 0x490000, 38400, kSrecStream, k84}, &kColumn2, kFlash68k, &kGeometryDE},
    {{kM68k, kCommon, EraseReplies::kTwoSlowFirst, false, true, k68kRestart, 'D', 0x490000, 38400, kSrecStream, k84},
     &kColumn4, kFlash68k, &kGeometryDE},
    {{kM68k, kWakeStringA, kTwo, false, true, k68kRestart, 'C', 0x508000, 38400, kSrecStream, k84}, &kColumn5,
     kFlashVariant5, &kGeometryC},
    {{kM68k, kCommon, kTwo, false, false, k68kRestart, 'D', 0x490000, 38400, kSrecStream, k84}, &kColumn2, kFlash68k, &kGeometryDE},
    {{kM68k, kCommon, kTwo, false, false, k68kRestart, 'D', 0x490000, 38400, kSrecStream, k84}, &kColumn2, kFlash68k, &kGeometryDE},
    {{kM68k, kCommon, kTwo, false, false, k68kRestart, 'F', 0x600000, 38400, kWholeImage, k84}, &kColumn8,
     kFlashVariant8, &kGeometryF},
    {{kS1c33, kWakeStringB, kOne, false, false, 0xC04020, 'A', 0x800, 115200, kSrecStream, k89}, nullptr,
     kFlashVariant9, &kGeometryA},
    {{kS1c33, kProbe38400, kOne, true, false, 0xC05020, 'B', 0x800, 115200, kSrecStream, k89}, &kColumn2,
     kFlashVariant10, &kGeometryB},
};

// What each monitor image takes beyond the commands every monitor has:
// CmdStreamPacked (the packed upload).
struct ImageCommands {
  char image;
  bool packed_stream;
};
constexpr ImageCommands kImageCommands[] = {
    {'A', true}, {'B', true}, {'C', false}, {'D', false}, {'E', false}, {'F', false},
};

// The row of a variant; values outside 1 to 10 take variant 7's.
constexpr int kOthersRow = 6;
// Never fails: 9 gives index 8, while 0 or 11 gives index 6, the row of variant 7.
const VariantRow& RowOf(int variant) {
  return kVariants[variant < 1 || variant > kVariantCount ? kOthersRow : variant - 1];
}

}  // namespace

const VariantTraits& TraitsOf(int variant) { return RowOf(variant).traits; }

// The range is tested here before RowOf is used, because RowOf would hand an unknown variant the
// profile of variant 7.
VariantProfile ProfileOf(int variant) {
  VariantProfile p;
  if (variant < 1 || variant > kVariantCount || RowOf(variant).profile == nullptr) return p;
  const ProfileColumn& c = *RowOf(variant).profile;
  p.RegBase = kRegBase;
  p.ScratchAddr = kScratchAddr;
  for (int i = 0; i < 4; ++i) {
    // The trailing true marks the slot as present; one nonzero half is enough.
    if (c.regions[i].a != 0 || c.regions[i].b != 0) p.Regions[i] = {c.regions[i].a, c.regions[i].b, true};
    if (c.words[i] != kNoWord) p.WordRegs[i] = {static_cast<std::uint16_t>(c.words[i]), true};
  }
  for (int i = 0; i < 8; ++i) {
    // The test must come before the cast: kNoByte narrowed to 8 bits would be 0xFF, which the
    // columns hold as a real value.
    if (c.bytes[i] != kNoByte) p.ByteRegs[i] = {static_cast<std::uint8_t>(c.bytes[i]), true};
    if (c.groups[i].a != 0 || c.groups[i].b != 0) p.RegGroups[i] = {c.groups[i].a, c.groups[i].b, true};
  }
  return p;
}

std::span<const FlashRange> FlashMapOf(int variant) { return RowOf(variant).flash; }

std::vector<FlashRange> FlashSectorsOf(int variant) {
  std::vector<FlashRange> sectors;
  for (const SectorRun& run : RowOf(variant).geometry->sectors) {
    for (int i = 0; i < run.count; ++i) {
      const std::uint32_t first = run.first + static_cast<std::uint32_t>(i) * run.size;
      sectors.push_back({first, first + run.size - 1});
    }
  }
  return sectors;
}

FlashRange FlashSectorOf(int variant, std::uint32_t address) {
  for (const SectorRun& run : RowOf(variant).geometry->sectors) {
    if (address < run.first || address - run.first >= std::uint64_t{run.size} * static_cast<std::uint32_t>(run.count)) {
      continue;
    }
    const std::uint32_t first = run.first + (address - run.first) / run.size * run.size;
    return {first, first + run.size - 1};
  }
  // Outside the image's flash: a byte of its own.
  return {address, address};
}

bool HasPackedStream(int variant) {
  const char image = RowOf(variant).traits.image;
  return std::any_of(std::begin(kImageCommands), std::end(kImageCommands),
                     [image](const ImageCommands& c) { return c.image == image && c.packed_stream; });
}

bool HasSectorErase(int variant) { return RowOf(variant).geometry->sector_erase == LinkCommand::kEraseSector; }

std::optional<LinkCommand> SectorEraseCommandOf(int variant) {
  const LinkCommand c = RowOf(variant).geometry->sector_erase;
  if (c == kNoSectorErase) return std::nullopt;
  return c;
}

// For variant 5, 16 bytes at 0x405FF0 fit (15 <= 15), but 17 do not (16 > 15). The first range
// holding the address decides, so a record running across two ranges is refused even if they
// touch.
bool InFlashMap(int variant, std::uint32_t address, std::uint32_t length) {
  for (const FlashRange& r : FlashMapOf(variant)) {
    if (address < r.first || address > r.last) continue;
    // Within the range: the last byte too (computed without wrapping).
    return length == 0 || length - 1 <= r.last - address;
  }
  return false;
}

// Six digits are a minimum: 0x810 gives "0x000810", and a full 32-bit value takes 10 characters
// plus the terminator, within the buffer.
std::string HexAddress(std::uint32_t address) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%06X", address);
  return buf;
}

std::string FlashMapText(int variant) {
  std::string text;
  for (const FlashRange& r : FlashMapOf(variant)) {
    text += (text.empty() ? "" : ", ") + HexAddress(r.first) + "-" + HexAddress(r.last);
  }
  return text;
}

void ApplyVariantProfile(MarlixIO& link, const VariantProfile& profile, int variant, bool stop_when_silent) {
  const VariantTraits& traits = TraitsOf(variant);
  FamilyOf(traits.family).SetUpRegisters(link, profile, traits.port_control_first, stop_when_silent);
}

}  // namespace zz
