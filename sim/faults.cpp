// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/faults.h"

namespace zz::sim {

double LineFaultFilter::Random(std::uint64_t seed) {
  if (!seeded_ || seeded_with_ != seed) {
    state_ = seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull;
    seeded_with_ = seed;
    seeded_ = true;
  }
  // splitmix64
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) * (1.0 / 9007199254740992.0);
}

LineFaultFilter::Fate LineFaultFilter::Next(const LineFaults& f) {
  const std::uint64_t pos = count_++;
  if (!f.Any()) return Fate::kPass;
  if (f.drop_at.contains(pos)) return Fate::kDrop;
  if (f.corrupt_at.contains(pos)) return Fate::kCorrupt;
  if (f.drop_rate > 0 || f.corrupt_rate > 0) {
    const double r = Random(f.seed);
    if (r < f.drop_rate) return Fate::kDrop;
    if (r < f.drop_rate + f.corrupt_rate) return Fate::kCorrupt;
  }
  return Fate::kPass;
}

}  // namespace zz::sim
