// SPDX-License-Identifier: GPL-2.0-or-later
#include "link/port/port_names.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <optional>

namespace zz {
namespace {

// Turns port names into what they reach: ComNumber recognises the COM forms, and Resolve looks the
// number up in the map, with DefaultPortTarget as the fallback. Parse fills the map from text,
// which FromEnvironment takes from the environment. SameFileOrDevice stands apart from the map and
// compares two paths by the identity NodeOf reads through stat.
struct Node {
  bool character = false;
  dev_t rdev = 0;
  dev_t dev = 0;
  ino_t ino = 0;
};
std::optional<Node> NodeOf(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Node{S_ISCHR(st.st_mode), st.st_rdev, st.st_dev, st.st_ino};
}

}  // namespace

// Windows opens COM10 and above only through the device-namespace prefix, hence the change of form
// at index 9.
const std::array<const char*, kPortCount> PortNames = {
    "COM1",         "COM2",         "COM3",         "COM4",         "COM5",
    "COM6",         "COM7",         "COM8",         "COM9",         "\\\\.\\COM10",
    "\\\\.\\COM11", "\\\\.\\COM12", "\\\\.\\COM13", "\\\\.\\COM14", "\\\\.\\COM15",
    "\\\\.\\COM16", "\\\\.\\COM17", "\\\\.\\COM18", "\\\\.\\COM19", "\\\\.\\COM20",
};

std::string DefaultPortTarget(int comNumber) {
#ifdef _WIN32
  return "\\\\.\\COM" + std::to_string(comNumber);
#else
  return "/dev/ttyS" + std::to_string(comNumber - 1);
#endif
}

int ComNumber(const std::string& name) {
  std::string s = name;
  if (s.starts_with("\\\\.\\")) s = s.substr(4);
  // Leaves one to three digits after "COM", so n stays at 999 or less and cannot overflow.
  if (s.size() < 4 || s.size() > 6) return 0;
  for (int i = 0; i < 3; ++i) {
    if (std::toupper(static_cast<unsigned char>(s[static_cast<std::size_t>(i)])) != "COM"[i]) return 0;
  }
  int n = 0;
  for (std::size_t i = 3; i < s.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return 0;
    n = n * 10 + (s[i] - '0');
  }
  return n >= 1 && n <= 255 ? n : 0;
}

Status PortMap::Parse(const std::string& text) {
  // Works on a copy, so a bad entry leaves map_ as it was; a later entry for the same number
  // replaces the earlier one.
  std::map<int, std::string> parsed = map_;
  std::size_t pos = 0;
  // The last entry sets pos to size + 1, which ends the loop; an empty text or a trailing comma
  // gives an empty entry, which is skipped.
  while (pos <= text.size()) {
    std::size_t end = text.find(',', pos);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(pos, end - pos);
    pos = end + 1;
    if (entry.empty()) continue;
    const std::size_t eq = entry.find('=');
    const int com = eq == std::string::npos ? 0 : ComNumber(entry.substr(0, eq));
    // Without an '=' com is already 0, so eq + 1 is not relied on; "COM3=" fails because 5 >= 5.
    if (com == 0 || eq + 1 >= entry.size()) {
      return Unexpected("bad port map entry \"" + entry +
                        "\" (expected COMn=DEVICE, e.g. COM3=/dev/ttyUSB0 or COM1=sim:9)");
    }
    parsed[com] = entry.substr(eq + 1);
  }
  map_ = std::move(parsed);
  return {};
}

Expected<PortMap> PortMap::FromEnvironment() {
  PortMap map;
  const char* env = std::getenv("ZOZUZE_PORTS");
  if (env == nullptr) return map;
  if (Status parsed = map.Parse(env); !parsed) return Unexpected("ZOZUZE_PORTS: " + parsed.error());
  return map;
}

std::string PortMap::Resolve(const std::string& name) const {
  const int com = ComNumber(name);
  if (com == 0) return name;
  const auto it = map_.find(com);
  // The target is not resolved again: with COM3=COM4, "COM3" gives "COM4" as it stands.
  if (it != map_.end()) return it->second;
  return DefaultPortTarget(com);
}

bool SameFileOrDevice(const std::string& a, const std::string& b) {
  const std::optional<Node> na = NodeOf(a);
  const std::optional<Node> nb = NodeOf(b);
  if (!na || !nb) return false;
  // Two device nodes can differ in inode and still reach one device, so the device number is
  // compared first.
  if (na->character && nb->character && na->rdev == nb->rdev) return true;
  return na->dev == nb->dev && na->ino == nb->ino;
}

}  // namespace zz
