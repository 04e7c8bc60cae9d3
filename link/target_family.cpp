// SPDX-License-Identifier: GPL-2.0-or-later
#include "link/target_family.h"

#include "link/family_m68k.h"
#include "link/family_s1c33.h"

namespace zz {
namespace {

const FamilyM68k kM68k;
const FamilyS1c33 kS1c33;

// Indexed by CpuFamily.
const TargetFamily* const kFamilies[kCpuFamilyCount] = {&kM68k, &kS1c33};

}  // namespace

const TargetFamily& FamilyOf(CpuFamily family) { return *kFamilies[static_cast<std::size_t>(family)]; }

const TargetFamily& FamilyWaking(WakeKind kind) {
  for (const TargetFamily* f : kFamilies) {
    if (f->Wakes(kind)) return *f;
  }
  return kM68k;  // not reached: every handshake has its family
}

const TargetFamily& FamilyErasing(EraseReplies replies) {
  for (const TargetFamily* f : kFamilies) {
    if (f->Erases(replies)) return *f;
  }
  return kM68k;  // not reached: every erase form has its family
}

}  // namespace zz
