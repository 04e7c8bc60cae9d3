// SPDX-License-Identifier: GPL-2.0-or-later
// The variant table's choice of CPU family: each board is woken, set up,
// erased and restarted by the family of its CPU (the CPU32 boards 1 to 8,
// the S1C33 boards 9 and 10), with a handshake and an erase that family has.
#include <gtest/gtest.h>

#include "loader/variants.h"

namespace zz {
namespace {

TEST(VariantFamilies, EachVariantIsServedByItsCpusFamily) {
  for (int v = 1; v <= kVariantCount; ++v) {
    const CpuFamily cpu = v <= 8 ? CpuFamily::kM68k : CpuFamily::kS1c33;
    const VariantTraits& row = TraitsOf(v);
    const TargetFamily& family = FamilyOf(row.family);
    EXPECT_EQ(family.Family(), cpu) << "variant " << v;
    EXPECT_EQ(family.SetsUpRegisters(), cpu == CpuFamily::kM68k) << "variant " << v;
    // The handshake and the erase replies of the row are the family's own,
    // and the faces that pick a family by them pick the same one.
    EXPECT_TRUE(family.Wakes(row.wake)) << "variant " << v;
    EXPECT_TRUE(family.Erases(row.erase_replies)) << "variant " << v;
    EXPECT_EQ(&FamilyWaking(row.wake), &family) << "variant " << v;
    EXPECT_EQ(&FamilyErasing(row.erase_replies), &family) << "variant " << v;
  }
}

TEST(VariantFamilies, EveryHandshakeAndEraseFormHasExactlyOneFamily) {
  const CpuFamily families[] = {CpuFamily::kM68k, CpuFamily::kS1c33};
  for (WakeKind kind : {WakeKind::kProbe38400, WakeKind::kWakeStringB, WakeKind::kWakeStringA, WakeKind::kSync19200,
                        WakeKind::kCommon}) {
    int owners = 0;
    for (CpuFamily f : families) owners += FamilyOf(f).Wakes(kind) ? 1 : 0;
    EXPECT_EQ(owners, 1) << "wake kind " << static_cast<int>(kind);
  }
  for (EraseReplies replies : {EraseReplies::kTwo, EraseReplies::kTwoSlowFirst, EraseReplies::kOneAfterErase}) {
    int owners = 0;
    for (CpuFamily f : families) owners += FamilyOf(f).Erases(replies) ? 1 : 0;
    EXPECT_EQ(owners, 1) << "erase replies " << static_cast<int>(replies);
  }
  for (CpuFamily f : families) EXPECT_EQ(FamilyOf(f).Family(), f);
}

}  // namespace
}  // namespace zz
