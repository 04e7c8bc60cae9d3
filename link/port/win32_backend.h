// SPDX-License-Identifier: GPL-2.0-or-later
// The Win32 backend: a COM port opened exclusively as \\.\COMn, with
// overlapped reads and writes whose waits are bounded by the clock's
// deadlines.
#pragma once

#include <memory>
#include <string>

#include "link/port/port_backend.h"

namespace zz {

// The device path a name opens: any COMn ("COM3", "com25", "\\.\COM12") as
// \\.\COMn; any other name (a device-namespace path) as it is.
std::string Win32DevicePath(const std::string& name);

// The system's text for a Win32 error code, without its final point.
std::string Win32ErrorText(unsigned long error);

// Why `name` could not be opened, from CreateFile's error: "COM9: no such
// device", "... port is busy (in use by another program)", or the system's text.
std::string Win32OpenFailure(const std::string& name, unsigned long error);

// The COM port `name`, opened exclusively, or why not.
OpenedBackend OpenWin32Backend(const std::string& name, Clock& clock);

}  // namespace zz
