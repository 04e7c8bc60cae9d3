// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/ports_cmd.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cli/json_text.h"

namespace zz {
namespace {

// What a map target is on this machine: a device path is present or not
// (a link that points nowhere says where it points); other backends
// ("sim:9", a remote port) are not looked at.
std::string TargetState(const std::string& target) {
  // An empty result means the target was not looked at. PrintPortMap then leaves the state out,
  // and PrintPortMapJson writes it as null through JsonText.
  if (target.empty() || target[0] != '/') return "";
  struct stat st{};
  // stat follows links, so a working link counts as present while a dangling one fails here.
  // read_symlink below then tells a dangling link from a name that is no link.
  if (::stat(target.c_str(), &st) == 0) return "present";
  std::error_code ec;
  const std::filesystem::path to = std::filesystem::read_symlink(target, ec);
  if (!ec) return "no such device (a link to " + to.string() + ", which does not exist)";
  return "no such device";
}

// Gives four lower-case digits with leading zeros, so 0x403 becomes "0403". The mask keeps the
// text within the buffer, but it would also turn -1 into "ffff", so callers test for negative ids
// first.
std::string Hex4(int v) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", v & 0xFFFF);
  return text;
}

std::string JsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + JsonString(items[i]);
  return out + "]";
}

// A text field, or null where it is not known.
std::string JsonText(const std::string& s) { return s.empty() ? "null" : JsonString(s); }

// The USB ids count as known only as a pair: if either is negative, both are written as null.
// JsonString supplies the quotes around each text.
std::string PortJson(const SerialPortInfo& p) {
  const bool usb = p.usb_vid >= 0 && p.usb_pid >= 0;
  return "{\"device\":" + JsonString(p.name) + ",\"by_id\":" + JsonList(p.by_id) + ",\"by_path\":" +
         JsonList(p.by_path) + ",\"transport\":" + JsonString(p.transport) + ",\"driver\":" + JsonText(p.driver) +
         ",\"usb_vid\":" + (usb ? JsonString(Hex4(p.usb_vid)) : "null") +
         ",\"usb_pid\":" + (usb ? JsonString(Hex4(p.usb_pid)) : "null") + ",\"maker\":" + JsonText(p.maker) +
         ",\"product\":" + JsonText(p.product) + ",\"description\":" + JsonText(p.description) + ",\"serial\":" + JsonText(p.usb_serial) + "}";
}

// Writes a bare member, not an object: RunPorts supplies the braces and the comma before it.
void PrintPortMapJson(const PortMap& map, std::ostream& out) {
  // A default-built map is the baseline. "mapped" compares targets, so an entry set explicitly to
  // its own default target still counts as default.
  const PortMap defaults;
  out << "\"port_map\":[";
  for (int n = 1; n <= kPortCount; ++n) {
    const std::string com = "COM" + std::to_string(n);
    const std::string target = map.Resolve(com);
    const std::string state = TargetState(target);
    out << (n > 1 ? "," : "") << "{\"name\":" << JsonString(com) << ",\"target\":" << JsonString(target)
        << ",\"mapped\":" << (target != defaults.Resolve(com) ? "true" : "false") << ",\"state\":" << JsonText(state)
        << "}";
  }
  out << "]";
}

}  // namespace

void PrintSerialPorts(const PortListing& listing, std::ostream& out) {
  out << "Serial ports:\n";
  if (listing.ports.empty()) out << "  none found\n";
  for (const SerialPortInfo& p : listing.ports) {
    out << "  " << p.name;
    // Maker and product are joined with a space, or whichever is known stands alone. The
    // description is used only when both are empty.
    std::string names = p.maker;
    if (!p.product.empty()) names += (names.empty() ? "" : " ") + p.product;
    if (names.empty()) names = p.description;
    if (!names.empty()) out << "  " << names;
    out << "  (" << p.transport;
    if (!p.driver.empty()) out << ", driver " << p.driver;
    if (p.usb_vid >= 0 && p.usb_pid >= 0) out << ", USB " << Hex4(p.usb_vid) << ":" << Hex4(p.usb_pid);
    if (!p.usb_serial.empty()) out << ", serial number " << p.usb_serial;
    out << ")\n";
    for (const std::string& link : p.by_id) out << "      " << link << "\n";
    for (const std::string& link : p.by_path) out << "      " << link << "\n";
  }
  for (const std::string& note : listing.notes) out << "  note: " << note << "\n";
}

void PrintPortMap(const PortMap& map, std::ostream& out) {
  out << "COMn port map:\n";
  const PortMap defaults;
  for (int n = 1; n <= kPortCount; ++n) {
    const std::string com = "COM" + std::to_string(n);
    const std::string target = map.Resolve(com);
    const bool mapped = target != defaults.Resolve(com);
    const std::string state = TargetState(target);
    char line[64];
    // Padding the name to five characters lines up COM1 with COM20. The target is streamed
    // separately, so its length is not bound by this buffer.
    std::snprintf(line, sizeof line, "  %-5s -> ", com.c_str());
    out << line << target << "  " << (mapped ? "mapped" : "default");
    if (!state.empty()) out << ", " << state;
    out << "\n";
  }
}

int RunPorts(const PortMap& map, std::ostream& out, bool json) {
  const Expected<PortListing> listing = ListSerialPorts();
  if (json) {
    out << "{";
    if (listing) {
      out << "\"ports\":[";
      for (std::size_t i = 0; i < listing->ports.size(); ++i) out << (i ? "," : "") << PortJson(listing->ports[i]);
      out << "],\"notes\":" << JsonList(listing->notes) << ",";
    } else {
      // A null here, unlike the empty array of a machine without ports, tells a reader that
      // listing failed. The trailing comma in both branches relies on the port map following.
      out << "\"ports\":null,\"error\":" << JsonString(listing.error()) << ",";
    }
    PrintPortMapJson(map, out);
    out << "}\n";
  } else if (listing) {
    PrintSerialPorts(*listing, out);
  } else {
    out << "Serial ports: cannot be listed: " << listing.error() << "\n";
  }
  // In JSON mode the map is already inside the object.
  if (!json) PrintPortMap(map, out);
  // Only the listing decides the status; a mapped device that is absent does not change it.
  return listing ? 0 : 1;
}

}  // namespace zz
