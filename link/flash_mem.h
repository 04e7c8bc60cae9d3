// SPDX-License-Identifier: GPL-2.0-or-later
// FlashMemT: has the monitor erase the board's flash. The frame goes out from
// its own buffer; how the replies are read belongs to the family whose
// monitors answer that way (link/target_family.h).
#pragma once

#include <cstdint>
#include <functional>

#include "link/marlix_io.h"

namespace zz {

// How a monitor answers CmdEraseFlash.
enum class EraseReplies {
  kTwo,               // 68k monitors: ACK at once, then ACK or NAK when done
  kTwoSlowFirst,      // the same, with a longer wait for the first ACK (variant 4)
  kOneAfterErase,     // S1C33 monitors: one reply when done
};

// EraseFlash results.
constexpr int kEraseDone = 0;
constexpr int kEraseFailed = 78;    // 'N': the monitor reported a failed erase
constexpr int kEraseOddReply = 65;  // 'A': the status was neither ACK nor NAK
constexpr int kEraseSilent = -1;    // no status arrived

// How long the status of an erase is waited for: `attempts` waits of
// `tenths` each (as the window waits: 20 of 30 s), each one that ends
// without the status followed by `tick` (when given) with the time waited
// since the erase frame went out.
struct EraseWait {
  static constexpr int kStatusAttempts = 20;
  static constexpr int kStatusTenths = 300;
  int attempts = kStatusAttempts;
  int tenths = kStatusTenths;
  std::function<void(Micros waited)> tick;
};

class FlashMemT {
 public:
  // Status read: attempts of one byte, each waiting up to this many tenths.
  static constexpr int kStatusAttempts = EraseWait::kStatusAttempts;
  static constexpr int kStatusTenths = EraseWait::kStatusTenths;
  // ReadTimeout the link keeps after an erase.
  static constexpr int kAfterEraseTenths = 10;

  explicit FlashMemT(MarlixIO* link) : link_(link) {}
  virtual ~FlashMemT() = default;

  // Sends CmdEraseFlash and reads the monitor's status; returns 0, 78, 65 or -1.
  int EraseFlash(EraseReplies replies, const EraseWait& wait = {});

 private:
  MarlixIO* link_;
  std::uint8_t packet_[8] = {};
};

}  // namespace zz
