// SPDX-License-Identifier: GPL-2.0-or-later
// Port names: the PortNames table and the map from a name to the device or
// simulated board it reaches.
#pragma once

#include <array>
#include <map>
#include <string>

#include "base/expected.h"

namespace zz {

constexpr int kPortCount = 20;

// Indexed by PortIndex (0 to 19): "COM1".."COM9", then the device-namespace
// form "\\.\COM10".."\\.\COM20".
extern const std::array<const char*, kPortCount> PortNames;

// Maps COMn names to what they reach on this machine: a device path, "sim:N"
// or any other backend name. Unmapped COMn goes to DefaultPortTarget; any
// other name (a device path, "sim:9") stands for itself.
class PortMap {
 public:
  PortMap() = default;

  // Adds the entries of "COM3=/dev/ttyUSB0,COM4=sim:9"; refused for a
  // malformed entry (the map is then unchanged).
  Status Parse(const std::string& text);
  // The map in the environment variable ZOZUZE_PORTS (empty when unset), or
  // why that text is refused.
  static Expected<PortMap> FromEnvironment();

  void Set(int comNumber, const std::string& target) { map_[comNumber] = target; }
  // What `name` reaches: "COM3", "\\.\COM13", "com3", "/dev/ttyUSB0", "sim:9".
  std::string Resolve(const std::string& name) const;

 private:
  std::map<int, std::string> map_;
};

// What an unmapped COMn reaches: /dev/ttyS(n-1) on POSIX systems, the
// Windows port \\.\COMn itself on Windows (any n, not only 1 to 20).
std::string DefaultPortTarget(int comNumber);

// Whether `a` and `b` name one file or device (both exist; links followed).
bool SameFileOrDevice(const std::string& a, const std::string& b);

// The COM number of "COM7" or "\\.\COM17" (case-insensitive), or 0 when the
// name is not of that form.
int ComNumber(const std::string& name);

}  // namespace zz
