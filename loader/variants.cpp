#include "loader/variants.h"

#include "link/marlix_io.h"

namespace zz {
namespace {

using enum WakeKind;
using enum UploadForm;

constexpr std::uint32_t k68kRestart = 0x400420;
constexpr EraseReplies kTwo = EraseReplies::kTwo;

// Rows 1 to 10.
constexpr VariantTraits kTraits[kVariantCount] = {
    {kSync19200, 'E', 0x490000, 38400, kSrecStream, LinkCommand::kWriteFlash, k68kRestart, true, false, kTwo, false},
    {kCommon, 'D', 0x490000, 38400, kSrecStream, LinkCommand::kWriteFlash, k68kRestart, true, false, kTwo, false},
    {kCommon, 'D', 0x490000, 38400, kSrecStream, LinkCommand::kWriteFlash, k68kRestart, true, false, kTwo, false},
    {kCommon, 'D', 0x490000, 38400, kSrecStream, LinkCommand::kWriteFlash, k68kRestart, true, false,
     EraseReplies::kTwoSlowFirst, true},
    {kWakeStringA, 'C', 0x508000, 38400, kSrecStream, LinkCommand::kWriteFlash, k68kRestart, true, false, kTwo, true},
    {kCommon, 'D', 0x490000, 38400, kSrecStream, LinkCommand::kWriteFlash, k68kRestart, true, false, kTwo, false},
    {kCommon, 'D', 0x490000, 38400, kSrecStream, LinkCommand::kWriteFlash, k68kRestart, true, false, kTwo, false},
    {kCommon, 'F', 0x600000, 38400, kWholeImage, LinkCommand::kWriteFlash, k68kRestart, true, false, kTwo, false},
    {kWakeStringB, 'A', 0x800, 115200, kSrecStream, LinkCommand::kWriteFlashAlt, 0xC04020, false, false,
     EraseReplies::kOneAfterErase, false},
    {kProbe38400, 'B', 0x800, 115200, kSrecStream, LinkCommand::kWriteFlashAlt, 0xC05020, false, true, kTwo, false},
};

struct Pair {
  std::uint32_t a, b;
};
constexpr Pair kNoPair{0, 0};
constexpr int kNoByte = -1;
constexpr int kNoWord = -1;

// One column of the profile table; zero pairs and -1 values are absent.
struct ProfileColumn {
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
constexpr ProfileColumn kColumn2 = {  // variants 2, 3, 6, 7, 10
    {{0x00000013, 0x00001F7F}, {0x00400013, 0x0007FF7D}, kNoPair, kNoPair},
    {0xFF, 0x21, 0xFF, kNoByte, 0x4A, 0x4A, 0x4A, 0x20},
    {0x0382, 0xEFFE, 0x9C35, 0x00B6},
    {{0x00E00101, 0xF907F301}, {0x00490101, 0xF903F301}, kNoPair, kNoPair, kNoPair, kNoPair,
     {0x00490041, 0xF903F201}, {0x00400141, 0xF907F381}},
};
constexpr ProfileColumn kColumn4 = {
    {{0x00000013, 0x00001F7F}, {0x00400013, 0x0007FF7D}, {0x00490013, 0x000FFF71}, kNoPair},
    {kNoByte, kNoByte, kNoByte, kNoByte, kNoByte, kNoByte, kNoByte, kNoByte},
    {0x0382, 0xEFFE, 0x9C35, 0x00B6},
    {{0x00E00101, 0xF907F301}, {0x00490101, 0xF903F301}, kNoPair, kNoPair, kNoPair, kNoPair,
     {0x00490041, 0xF903F201}, {0x00400141, 0xF907F381}},
};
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

// Column of each variant 1 to 10; variant 9 has none.
constexpr const ProfileColumn* kColumnOf[kVariantCount] = {
    &kColumn1, &kColumn2, &kColumn2, &kColumn4, &kColumn5, &kColumn2, &kColumn2, &kColumn8, nullptr, &kColumn2,
};

constexpr std::uint32_t kRegBase = 0xFFF000;
constexpr std::uint32_t kScratchAddr = 0x810;

// Fixed start-up writes around the profile.
constexpr std::uint32_t kPortControlReg = 0x1E0A;  // variants 4 and 5 first
constexpr std::uint16_t kPortControlValue = 0x0C00;
constexpr std::uint32_t kSystemRegs[2][2] = {{0xFFF004, 0xA206}, {0xFFF000, 0x6208}};
constexpr std::uint32_t kStartBytes[2][2] = {{0xFFF021, 0x44}, {0xFFF006, 0x48}};
constexpr std::int8_t kBracketWord = 4;  // 0x1E38
constexpr std::uint16_t kBracketOpen = 0x0A05;
constexpr std::uint16_t kBracketClose = 0x0000;
constexpr std::uint32_t kByteRegOffset = 0x11;

}  // namespace

const VariantTraits& TraitsOf(int variant) {
  if (variant < 1 || variant > kVariantCount) return kTraits[6];
  return kTraits[variant - 1];
}

VariantProfile ProfileOf(int variant) {
  VariantProfile p;
  if (variant < 1 || variant > kVariantCount || kColumnOf[variant - 1] == nullptr) return p;
  const ProfileColumn& c = *kColumnOf[variant - 1];
  p.RegBase = kRegBase;
  p.ScratchAddr = kScratchAddr;
  for (int i = 0; i < 4; ++i) {
    if (c.regions[i].a != 0 || c.regions[i].b != 0) p.Regions[i] = {c.regions[i].a, c.regions[i].b, true};
    if (c.words[i] != kNoWord) p.WordRegs[i] = {static_cast<std::uint16_t>(c.words[i]), true};
  }
  for (int i = 0; i < 8; ++i) {
    if (c.bytes[i] != kNoByte) p.ByteRegs[i] = {static_cast<std::uint8_t>(c.bytes[i]), true};
    if (c.groups[i].a != 0 || c.groups[i].b != 0) p.RegGroups[i] = {c.groups[i].a, c.groups[i].b, true};
  }
  return p;
}

void ApplyVariantProfile(MarlixIO& link, const VariantProfile& p, int variant) {
  const std::uint32_t scratch = p.ScratchAddr;
  if (TraitsOf(variant).port_control_first) link.WriteReg16(kPortControlReg, scratch, kPortControlValue);
  for (const auto& r : kSystemRegs) link.WriteReg16(r[0], scratch, static_cast<std::uint16_t>(r[1]));
  for (const auto& b : kStartBytes) WriteRegByte(link, b[0], static_cast<std::uint8_t>(b[1]));
  for (int n = 0; n < 4; ++n) {
    if (p.Regions[n].present) link.WriteRegPair(static_cast<std::int8_t>(n), p.Regions[n].base, p.Regions[n].mask);
  }
  for (int k = 0; k < 8; ++k) {
    if (p.ByteRegs[k].present) {
      WriteRegByte(link, p.RegBase + kByteRegOffset + static_cast<std::uint32_t>(2 * k), p.ByteRegs[k].value);
    }
  }
  link.WriteRegWord(kBracketWord, kBracketOpen);
  for (int k = 0; k < 4; ++k) {
    if (p.WordRegs[k].present) link.WriteRegWord(static_cast<std::int8_t>(k), p.WordRegs[k].value);
  }
  link.WriteRegWord(kBracketWord, kBracketClose);
  for (int n = 0; n < 8; ++n) {
    if (p.RegGroups[n].present) {
      link.WriteRegQuad(static_cast<std::int8_t>(n), p.RegGroups[n].base, p.RegGroups[n].option);
    }
  }
}

}  // namespace zz
