// SPDX-License-Identifier: GPL-2.0-or-later
#include "link/port/low_latency.h"

#include <cstring>

namespace zz {
namespace {

constexpr const char* kMode = "low-latency mode (ASYNC_LOW_LATENCY)";

std::string Refusal(const char* what, int e) { return std::string(kMode) + " " + what + ": " + std::strerror(e); }

}  // namespace

std::string LowLatencyMode::Enable(LowLatencyAccess& access) {
  changed_ = false;
  bool on = false;
  if (const int e = access.Read(on); e != 0) return Refusal("not available, the driver has no serial settings", e);
  if (on) return std::string(kMode) + " already on";
  if (const int e = access.Write(true); e != 0) return Refusal("not set, the driver refuses it", e);
  // Some drivers take the request and change nothing: only a mode read back
  // as on counts (and is put back at close).
  bool now = false;
  if (access.Read(now) != 0 || !now) return std::string(kMode) + " not set, the driver ignores it";
  changed_ = true;
  return std::string(kMode) + " on (was off; put back at close)";
}

std::string LowLatencyMode::Restore(LowLatencyAccess& access) {
  if (!changed_) return {};
  changed_ = false;
  if (const int e = access.Write(false); e != 0) return Refusal("not put back to off", e);
  return std::string(kMode) + " put back to off";
}

std::string LowLatencyMode::Forget() {
  if (!changed_) return {};
  changed_ = false;
  return std::string(kMode) + " not put back: the port went away";
}

}  // namespace zz
