// SPDX-License-Identifier: GPL-2.0-or-later
// Time inside the simulated boards: nanoseconds on the same time line as the
// clock's microseconds (t_ns = t_us * 1000), so bit cells of fast lines keep
// their fractions and long runs do not drift.
#pragma once

#include <cstdint>
#include <limits>

#include "link/port/clock.h"

namespace zz::sim {

using Nanos = std::int64_t;

constexpr Nanos kNever = std::numeric_limits<Nanos>::max();
constexpr Nanos kNanosPerMicro = 1000;
constexpr Nanos kNanosPerMilli = 1000 * 1000;
constexpr Nanos kNanosPerSecond = 1000 * 1000 * 1000;

constexpr Nanos FromMicros(Micros us) { return us * kNanosPerMicro; }
// The first whole microsecond at or after t.
constexpr Micros ToMicrosCeil(Nanos t) {
  return t >= 0 ? (t + kNanosPerMicro - 1) / kNanosPerMicro : t / kNanosPerMicro;
}

}  // namespace zz::sim
