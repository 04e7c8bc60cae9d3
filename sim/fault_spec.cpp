// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/fault_spec.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <set>
#include <vector>

#include "sim/board.h"

namespace zz::sim {
namespace {

// Turns a comma-separated fault text into a FaultSpec and puts such a set on a board.
// ParseFaultSpec looks each item up in the Keys table, whose setters check their own value and
// write into a Draft. Rules that span several items, and the split of the noise by direction, wait
// until the whole text is read, so the order of the items does not matter. ApplyFaultSpec then
// checks what depends on the board, the flash address, before it changes anything there.
constexpr std::uint32_t kMaxBurstLength = 4096;
// The seed of the host-bound direction, derived so that the two directions'
// noise is not the same.
constexpr std::uint64_t kToHostSeed = 0x6A09E667F3BCC909ull;

std::optional<double> ParseReal(std::string_view s) {
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be used up, so "0.5x" is refused. from_chars also accepts "inf" and "nan",
  // which would slip through range checks, hence isfinite.
  if (ec != std::errc{} || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Decimal, or hex with 0x.
std::optional<std::uint64_t> ParseCount(std::string_view s) {
  int base = 10;
  // A bare "0x" keeps base 10 and then fails at the x. "0x10" loses its prefix and gives 16. A
  // minus sign or a value beyond 64 bits is refused by from_chars.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    base = 16;
  }
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

enum class Direction { kToBoard, kToHost, kBoth };

// The fault set under construction: the noise as one set, the direction apart.
struct Draft {
  FaultSpec spec;
  LineNoise noise;
  Direction dir = Direction::kBoth;
};

using Setter = std::function<Status(Draft&, std::string_view value)>;

// An item the text may hold. The error a setter returns is only the end of a sentence:
// ParseFaultSpec puts the item and its value in front, as in "flip=2": 2 is not a chance from 0 to
// 1.
struct Key {
  const char* name;
  bool takes_value;
  Setter set;
};

// Builds the setter for one chance, bound to a member of LineNoise, so that the five chance keys
// share one range check. The sum of the chances is checked later, in ParseFaultSpec.
Setter Chance(double LineNoise::* field) {
  return [field](Draft& d, std::string_view v) -> Status {
    const std::optional<double> r = ParseReal(v);
    if (!r || *r < 0 || *r > 1) return Unexpected("is not a chance from 0 to 1");
    d.noise.*field = *r;
    return {};
  };
}

const std::vector<Key>& Keys() {
  // Built on the first call and kept, so the pointers FindKey hands out stay valid.
  static const std::vector<Key> keys = {
      {"flip", true, Chance(&LineNoise::flip)},
      {"drop", true, Chance(&LineNoise::drop)},
      {"double", true, Chance(&LineNoise::doubled)},
      {"insert", true, Chance(&LineNoise::insert)},
      {"burst", true, Chance(&LineNoise::burst)},
      {"burst-len", true,
       [](Draft& d, std::string_view v) -> Status {
         const std::optional<std::uint64_t> n = ParseCount(v);
         if (!n || *n < 1 || *n > kMaxBurstLength) return Unexpected("is not a length from 1 to 4096");
         d.noise.burst_length = static_cast<std::uint32_t>(*n);
         return {};
       }},
      {"dir", true,
       [](Draft& d, std::string_view v) -> Status {
         if (v == "to-board") {
           d.dir = Direction::kToBoard;
         } else if (v == "to-host") {
           d.dir = Direction::kToHost;
         } else if (v == "both") {
           d.dir = Direction::kBoth;
         } else {
           return Unexpected("is not to-board, to-host or both");
         }
         return {};
       }},
      {"from", true,
       [](Draft& d, std::string_view v) -> Status {
         if (v == "start") {
           d.noise.from = NoiseStage::kStart;
         } else if (v == "boot") {
           d.noise.from = NoiseStage::kBootLoader;
         } else if (v == "monitor") {
           d.noise.from = NoiseStage::kMonitor;
         } else if (const std::optional<std::uint64_t> n = ParseCount(v)) {
           d.noise.from = NoiseStage::kByte;
           d.noise.from_byte = *n;
         } else {
           return Unexpected("is not start, boot, monitor or a character count");
         }
         return {};
       }},
      {"seed", true,
       [](Draft& d, std::string_view v) -> Status {
         const std::optional<std::uint64_t> n = ParseCount(v);
         if (!n) return Unexpected("is not a whole number");
         d.noise.seed = *n;
         return {};
       }},
      {"weak", true,
       [](Draft& d, std::string_view v) -> Status {
         const std::optional<std::uint64_t> a = ParseCount(v);
         // The limit keeps the cast to 32 bits lossless. Whether the address lies in the flash is
         // only known once there is a board, in ApplyFaultSpec.
         if (!a || *a > 0xFFFFFFFFu) return Unexpected("is not an address");
         d.spec.weak_address = static_cast<std::uint32_t>(*a);
         return {};
       }},
      {"fade", true,
       [](Draft& d, std::string_view v) -> Status {
         const std::optional<std::uint64_t> a = ParseCount(v);
         if (!a || *a > 0xFFFFFFFFu) return Unexpected("is not an address");
         d.spec.fade_address = static_cast<std::uint32_t>(*a);
         return {};
       }},
      {"silent-monitor", false,
       [](Draft& d, std::string_view) -> Status {
         d.spec.silent_monitor = true;
         return {};
       }},
      {"slow-erase", true,
       [](Draft& d, std::string_view v) -> Status {
         const std::optional<double> f = ParseReal(v);
         if (!f || *f <= 0 || *f > 1e6) return Unexpected("is not a factor above 0 (at most 1e6)");
         d.spec.erase_factor = *f;
         return {};
       }},
  };
  return keys;
}

const Key* FindKey(std::string_view name) {
  for (const Key& k : Keys()) {
    if (name == k.name) return &k;
  }
  return nullptr;
}

}  // namespace

Expected<FaultSpec> ParseFaultSpec(std::string_view text) {
  Draft d;
  std::set<std::string, std::less<>> seen;
  std::size_t at = 0;
  if (text.empty()) return Unexpected("the fault set is empty");
  // The test is <= so that a trailing comma is noticed: "dir=both," has 9 characters, at becomes 9
  // after the first item, and one more round finds an empty item. Without the comma at also
  // becomes 9, past the size of 8, and the loop ends.
  while (at <= text.size()) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string_view item = text.substr(at, comma - at);
    at = comma + 1;
    if (item.empty()) return Unexpected("an empty item (two commas, or one at an end)");
    // Only the first = splits the item. Without one, eq is npos and the name is the whole item.
    const std::size_t eq = item.find('=');
    const std::string_view name = item.substr(0, eq);
    const Key* key = FindKey(name);
    const std::string quoted = "\"" + std::string(item) + "\"";
    if (key == nullptr) return Unexpected(quoted + ": unknown item");
    // Refused even when both values agree, so no item silently overrides an earlier one.
    if (!seen.insert(std::string(name)).second) return Unexpected(quoted + ": " + std::string(name) + " given twice");
    // This catches "flip" but not "flip=", whose empty value is left for the setter to refuse.
    if (key->takes_value && eq == std::string_view::npos) return Unexpected(quoted + ": needs a value (" + key->name + "=...)");
    if (!key->takes_value && eq != std::string_view::npos) return Unexpected(quoted + ": takes no value");
    const std::string_view value = eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1);
    if (const Status s = key->set(d, value); !s) return Unexpected(quoted + ": " + std::string(value) + " " + s.error());
  }
  if (d.spec.weak_address && d.spec.fade_address) return Unexpected("weak and fade: the flash has one weak cell");
  const LineNoise& n = d.noise;
  // NoiseFilter::Next lays the chances end to end on one draw from 0 to 1. With flip=0.6 and
  // drop=0.6 the drop range would be cut to 0.4, so such sets are refused.
  if (n.flip + n.drop + n.doubled + n.insert + n.burst > 1) {
    return Unexpected("the noise chances add up to more than 1");
  }
  // With kBoth both tests pass. A direction left out keeps its default LineNoise, which has no
  // chance set and so makes no noise.
  if (d.dir != Direction::kToHost) d.spec.to_board = n;
  if (d.dir != Direction::kToBoard) {
    d.spec.to_host = n;
    // XOR with a fixed non-zero value always gives a seed other than the to-board one, and
    // different seeds in the text stay different here.
    d.spec.to_host.seed = n.seed ^ kToHostSeed;
  }
  return d.spec;
}

Status ApplyFaultSpec(const FaultSpec& spec, Board& board) {
  const bool fades = spec.fade_address.has_value();
  // At most one cell is set; fade would win if a caller filled in both addresses.
  if (const std::optional<std::uint32_t> weak = fades ? spec.fade_address : spec.weak_address) {
    const std::uint32_t base = board.Spec().flash_base;
    const std::uint32_t a = *weak;
    // The test against base comes first because the unsigned difference would wrap for a lower
    // address.
    if (a < base || a - base >= board.Flash().Size()) {
      char text[96];
      std::snprintf(text, sizeof text, "%s=0x%X: not in the flash of variant %d (0x%X-0x%X)", fades ? "fade" : "weak", a,
                    board.Variant(), base, base + board.Flash().Size() - 1);
      // Nothing has been set on the board yet, so a refused set leaves it as it was.
      return Unexpected(text);
    }
    WeakCell cell;
    cell.offset = a - base;
    if (fades) {
      cell.flip = 0x04;
      cell.holds = kNanosPerMilli;
      cell.kind = WeakCell::Kind::kFades;
    } else {
      cell.kind = WeakCell::Kind::kSecondProgram;
    }
    board.Flash().SetWeakCell(cell);
  }
  // Only the noise member is replaced; the drop and corrupt rates and positions of the same
  // direction stay as they are.
  board.GetChannel(0).Faults(Dir::kToBoard).noise = spec.to_board;
  board.GetChannel(0).Faults(Dir::kToHost).noise = spec.to_host;
  board.Faults().silent_monitor = spec.silent_monitor;
  board.Faults().erase_factor = spec.erase_factor;
  return {};
}

}  // namespace zz::sim
