// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/port_list.h"

#include <sys/stat.h>

namespace zz::cli {
namespace {

// Refuses a list of ports in which two reach one device: each target is looked up once with stat,
// then pairs are compared by text and by device identity, and the first match ends the check.
struct Device {
  bool known = false;
  bool character = false;
  dev_t rdev = 0;
  dev_t dev = 0;
  ino_t ino = 0;
};

Device DeviceOf(const std::string& target) {
  struct stat st {};
  if (!target.starts_with("/") || ::stat(target.c_str(), &st) != 0) return {};
  return {true, S_ISCHR(st.st_mode), st.st_rdev, st.st_dev, st.st_ino};
}

bool OnePort(const std::string& a, const Device& da, const std::string& b, const Device& db) {
  if (a == b) return true;
  // A target that is no absolute path, or that stat fails on, can match by equal text alone.
  if (!da.known || !db.known) return false;
  // Two device nodes can differ in inode and still carry one device number, so st_rdev decides
  // here.
  if (da.character && db.character) return da.rdev == db.rdev;
  return da.dev == db.dev && da.ino == db.ino;
}

}  // namespace

Status DistinctPorts(const std::vector<std::string>& ports, const std::vector<std::string>& targets) {
  std::vector<Device> devices;
  for (const std::string& t : targets) devices.push_back(DeviceOf(t));
  // `targets` needs an entry for each port, since both are read by the same index.
  for (std::size_t i = 0; i < ports.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (!OnePort(targets[i], devices[i], targets[j], devices[j])) continue;
      std::string why = "--port " + ports[j] + " and --port " + ports[i] + " are one port";
      if (ports[i] != ports[j] && targets[i] == targets[j]) why += " (" + targets[i] + ")";
      return Unexpected(why +
                        ": each board needs a port of its own (several simulated boards of one variant: sim:N#1, "
                        "sim:N#2, ...)");
    }
  }
  return {};
}

}  // namespace zz::cli
