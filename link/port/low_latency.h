// SPDX-License-Identifier: GPL-2.0-or-later
// The low-latency mode of a serial driver (ASYNC_LOW_LATENCY): asked for
// when a device is opened, where its driver allows it (a USB adapter's driver
// then hands received bytes on at once, an FTDI adapter's latency timer goes
// to 1 ms), and the earlier setting put back when the device is closed. A
// driver that refuses it (a pseudo-terminal) is noted and the device used as
// it is. Each step gives a line for the trace.
#pragma once

#include <string>

namespace zz {

// The driver's side: reads or writes the mode; each returns 0 or the errno
// of the refusal.
class LowLatencyAccess {
 public:
  virtual ~LowLatencyAccess() = default;
  virtual int Read(bool& on) = 0;
  virtual int Write(bool on) = 0;
};

class LowLatencyMode {
 public:
  // Sets the mode where it is off; returns the trace's line.
  std::string Enable(LowLatencyAccess& access);
  // Puts back what Enable found, where it changed it; returns the trace's
  // line, empty when there is nothing to put back.
  std::string Restore(LowLatencyAccess& access);
  // The device is gone: nothing to put back any more; the trace's line, or
  // empty.
  std::string Forget();
  bool Changed() const { return changed_; }

 private:
  bool changed_ = false;
};

}  // namespace zz
