// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/faults.h"

namespace zz::sim {

// Decides what happens to each character on a line, in two independent filters: one for rates and
// chosen positions, one for seeded noise. Each filter keeps its own character count and generator
// state, and starts the generator afresh when the seed passed in changes. Results therefore depend
// on the order of calls, and Next must be called exactly once per character.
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
  // The top 53 bits scaled by 2^-53 give a value from 0 up to but not including 1, so a rate of 1
  // always hits.
  return static_cast<double>(z >> 11) * (1.0 / 9007199254740992.0);
}

LineFaultFilter::Fate LineFaultFilter::Next(const LineFaults& f) {
  // Counted before any test, so positions stay right for characters sent while no fault was set.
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

// ---------------------------------------------------------------------------

std::uint64_t NoiseFilter::Draw(std::uint64_t seed) {
  if (!seeded_ || seeded_with_ != seed) {
    state_ = seed * 0xD1B54A32D192ED03ull + 0x8BB84B93962EACC9ull;
    seeded_with_ = seed;
    seeded_ = true;
  }
  // splitmix64
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

double NoiseFilter::Uniform(std::uint64_t seed) {
  return static_cast<double>(Draw(seed) >> 11) * (1.0 / 9007199254740992.0);
}

// With 8 bits the mask is 255 and x runs from 1 to 255, so at least one data bit changes.
std::uint16_t NoiseFilter::Garble(std::uint64_t seed, std::uint16_t value, int bits) {
  const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
  // A non-zero XOR of the character's data bits.
  const std::uint64_t x = Draw(seed) % mask + 1;
  return static_cast<std::uint16_t>((value ^ x) & mask);
}

bool NoiseFilter::Armed(const LineNoise& n) const {
  if (n.from == NoiseStage::kByte) return counts_.characters >= n.from_byte;
  return (reached_ & (1u << static_cast<unsigned>(n.from))) != 0;
}

NoiseOut NoiseFilter::Next(const LineNoise& n, std::uint16_t value, int bits) {
  NoiseOut out;
  out.values[0] = value;
  // Asked before the character is counted, so from_byte 0 already covers the first one.
  const bool armed = Armed(n);
  ++counts_.characters;
  if (!armed || !n.Any()) return out;
  // Zero bits would make Garble's mask 0 and its modulo a division by zero.
  bits = bits < 1 ? 1 : bits > 9 ? 9 : bits;
  // Inside a burst no fate is drawn, so bursts neither overlap nor mix with other noise.
  if (burst_left_ > 0) {
    --burst_left_;
    out.kind = NoiseOut::Kind::kBurst;
    out.values[0] = Garble(n.seed, value, bits);
    ++counts_.garbled;
    return out;
  }
  const double r = Uniform(n.seed);
  // The chances are stacked as ranges: with flip 0.1 and drop 0.2, a draw of 0.25 lies below 0.3
  // and drops the character.
  double edge = n.flip;
  if (r < edge) {
    out.kind = NoiseOut::Kind::kFlipped;
    out.values[0] = static_cast<std::uint16_t>(value ^ (1u << (Draw(n.seed) % static_cast<unsigned>(bits))));
    ++counts_.flipped;
    return out;
  }
  if (r < (edge += n.drop)) {
    out.kind = NoiseOut::Kind::kDropped;
    out.count = 0;
    ++counts_.dropped;
    return out;
  }
  if (r < (edge += n.doubled)) {
    out.kind = NoiseOut::Kind::kDoubled;
    out.count = 2;
    out.values[1] = value;
    ++counts_.doubled;
    return out;
  }
  if (r < (edge += n.insert)) {
    out.kind = NoiseOut::Kind::kInserted;
    out.count = 2;
    out.values[1] = static_cast<std::uint16_t>(Draw(n.seed) & ((1u << bits) - 1));
    ++counts_.inserted;
    return out;
  }
  if (r < edge + n.burst) {
    out.kind = NoiseOut::Kind::kBurst;
    out.values[0] = Garble(n.seed, value, bits);
    // This character is the first of the burst: a length of 8 leaves 7.
    burst_left_ = n.burst_length > 0 ? n.burst_length - 1 : 0;
    ++counts_.bursts;
    ++counts_.garbled;
  }
  return out;
}

}  // namespace zz::sim
