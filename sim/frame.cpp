// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/frame.h"

namespace zz::sim {

// The byte that broke the frame is used up: a 0x02 arriving in place of the checksum does not open
// a new frame. The fault stays readable until a good frame or another fault replaces it.
FrameReceiver::Event FrameReceiver::Bad(Fault f) {
  fault_ = f;
  state_ = State::kHunt;
  return Event::kBadFrame;
}

FrameReceiver::Event FrameReceiver::Feed(std::uint8_t b) {
  switch (state_) {
    case State::kHunt:
      if (b == kStx) {
        state_ = State::kZero;
        return Event::kNone;
      }
      return b == kProbeByte ? Event::kProbe : Event::kNone;
    case State::kZero:
      if (b != 0x00) return Bad(Fault::kSecondByte);
      state_ = State::kCmd;
      return Event::kNone;
    case State::kCmd:
      cmd_ = b;
      sum_ = b;
      state_ = State::kLen;
      return Event::kNone;
    case State::kLen:
      len_ = b;
      sum_ = static_cast<std::uint8_t>(sum_ + b);
      got_ = 0;
      // An empty payload must skip kPayload, which stores a byte before it compares got_ with
      // len_.
      state_ = len_ == 0 ? State::kChecksum : State::kPayload;
      return Event::kNone;
    case State::kPayload:
      payload_[static_cast<std::size_t>(got_++)] = b;
      sum_ = static_cast<std::uint8_t>(sum_ + b);
      if (got_ == len_) state_ = State::kChecksum;
      return Event::kNone;
    case State::kChecksum:
      // For cmd 0x10, len 2 and payload F0 05, the sum runs 0x10, 0x12, 0x02 (wrapped), 0x07, so
      // 0x07 is expected here.
      if (b != sum_) return Bad(Fault::kChecksum);
      state_ = State::kEnd;
      return Event::kNone;
    case State::kEnd:
      if (b != kEtx) return Bad(Fault::kEndByte);
      state_ = State::kHunt;
      fault_ = Fault::kNone;
      return Event::kFrame;
  }
  return Event::kNone;
}

FrameReceiver::Event FrameReceiver::TimeOut() {
  if (state_ == State::kHunt) return Event::kNone;
  return Bad(Fault::kTimeout);
}

// Keeps a sliding window as long as the pattern, so a match is found even when it begins inside a
// failed attempt. An empty pattern never matches.
bool StringMatcher::Feed(std::uint8_t b) {
  if (pattern_.empty()) return false;
  recent_.push_back(b);
  if (recent_.size() > pattern_.size()) recent_.erase(recent_.begin());
  if (recent_ != pattern_) return false;
  recent_.clear();
  return true;
}

// The length field is one byte, so data may hold at most 255 bytes. Code 0x06 without data gives
// 02 00 06 00 06 03.
std::vector<std::uint8_t> ReplyFrame(std::uint8_t code, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> f{kStx, 0x00, code, static_cast<std::uint8_t>(data.size())};
  std::uint8_t sum = static_cast<std::uint8_t>(code + data.size());
  for (std::uint8_t b : data) {
    f.push_back(b);
    sum = static_cast<std::uint8_t>(sum + b);
  }
  f.push_back(sum);
  f.push_back(kEtx);
  return f;
}

}  // namespace zz::sim
