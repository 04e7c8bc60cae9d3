// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/usb_adapter.h"

namespace zz::sim {

void UsbAdapter::Send(Nanos at, std::deque<HostChar>& host) {
  for (const std::uint8_t v : held_) host.push_back({v, at});
  held_.clear();
}

void UsbAdapter::Take(std::uint8_t value, Nanos at, std::deque<HostChar>& host) {
  if (latency_ <= 0) {
    host.push_back({value, at});
    return;
  }
  // The timer ran out before this character came: the packet left then.
  Release(at, host);
  if (held_.empty()) first_at_ = at;
  held_.push_back(value);
  if (held_.size() == kPacketPayload) Send(at, host);
}

void UsbAdapter::Release(Nanos now, std::deque<HostChar>& host) {
  if (!held_.empty() && NextReleaseAt() <= now) Send(NextReleaseAt(), host);
}

}  // namespace zz::sim
