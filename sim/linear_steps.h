// SPDX-License-Identifier: GPL-2.0-or-later
// How far a value moving by a fixed step stays between two break points: the
// bound of the loop fast-forwards, where a compare's outcome holds as long as
// its operand stays in one interval.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>

namespace zz::sim {

constexpr std::uint64_t kStepsUnbounded = std::numeric_limits<std::uint64_t>::max();

// Largest n such that h0 + j*s stays in one interval between the sorted
// break points for every j in [0, n].
inline std::uint64_t StepsInInterval(std::int64_t h0, std::int64_t s, std::initializer_list<std::int64_t> breaks) {
  if (s == 0) return kStepsUnbounded;
  bool has_lo = false;
  bool has_hi = false;
  std::int64_t lo = 0;
  std::int64_t hi = 0;
  for (std::int64_t b : breaks) {
    if (b <= h0) {
      lo = b;
      has_lo = true;
    } else if (!has_hi) {
      hi = b;
      has_hi = true;
    }
  }
  if (s > 0) return has_hi ? static_cast<std::uint64_t>((hi - h0 - 1) / s) : kStepsUnbounded;
  return has_lo ? static_cast<std::uint64_t>((h0 - lo) / -s) : kStepsUnbounded;
}

}  // namespace zz::sim
