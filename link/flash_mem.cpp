// SPDX-License-Identifier: GPL-2.0-or-later
#include "link/flash_mem.h"

#include "link/target_family.h"

namespace zz {

int FlashMemT::EraseFlash(EraseReplies replies, const EraseWait& wait) {
  packet_[2] = static_cast<std::uint8_t>(LinkCommand::kEraseFlash);
  packet_[3] = 0;
  link_->SendPacket(packet_);
  const int result = FamilyErasing(replies).ReadEraseStatus(*link_, replies, wait);
  link_->SetReadTimeout(kAfterEraseTenths);
  return result;
}

}  // namespace zz
