#include "link/flash_mem.h"

namespace zz {
namespace {

constexpr int kFirstReplyTenths = 10;
constexpr int kSlowFirstReplyTenths = 20;
constexpr int kMoreFirstReplyWaits = 6;
constexpr int kMoreFirstReplyPauseMs = 100;
constexpr int kMoreFirstReplyTenths = 5;

int StatusOf(std::uint8_t b) { return b == kAck ? kEraseDone : b == kNak ? kEraseFailed : kEraseOddReply; }

}  // namespace

int FlashMemT::EraseFlash(EraseReplies replies) {
  packet_[2] = static_cast<std::uint8_t>(LinkCommand::kEraseFlash);
  packet_[3] = 0;
  link_->SendPacket(packet_);

  int result = kEraseSilent;
  if (replies == EraseReplies::kOneAfterErase) {
    // The only reply comes when the erase is done, however long it takes:
    // wait for it as long as a two-reply monitor's status is waited for.
    const int r = link_->WaitAck(kStatusAttempts * kStatusTenths);
    result = r == kGotAck ? kEraseDone : r == kGotNak ? kEraseFailed : kEraseSilent;
  } else {
    // The first ACK only says the erase began; its outcome is not used.
    int r = link_->WaitAck(replies == EraseReplies::kTwoSlowFirst ? kSlowFirstReplyTenths : kFirstReplyTenths);
    for (int i = 0; i < kMoreFirstReplyWaits && r == kGotNothing; ++i) {
      link_->GetClock().SleepMillis(kMoreFirstReplyPauseMs);
      r = link_->WaitAck(kMoreFirstReplyTenths);
    }
    link_->SetReadTimeout(kStatusTenths);
    for (int i = 0; i < kStatusAttempts && !link_->GetClock().StopRequested(); ++i) {
      std::uint8_t status[5] = {};
      if (link_->ReadBytes(status, 1) >= 1) {
        result = StatusOf(status[0]);
        break;
      }
    }
  }
  link_->SetReadTimeout(kAfterEraseTenths);
  return result;
}

}  // namespace zz
