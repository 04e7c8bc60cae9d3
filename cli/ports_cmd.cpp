// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/ports_cmd.h"

#include <sys/stat.h>
#ifndef _WIN32
#include <libserialport.h>
#endif

#include <cstdio>
#include <memory>

namespace zz {
namespace {

#ifndef _WIN32
// Outside Windows, lists the machine's serial ports through libserialport; the printing of that
// list and of the COMn map is common to all systems. The enumeration copies names and USB details
// into plain structs, so printing does not depend on the library's list, which is freed by then.
// RunPorts joins the steps: a failed enumeration becomes a line of the output and exit code 1, and
// the map follows either way.
struct TransportName {
  sp_transport transport;
  const char* name;
};
constexpr TransportName kTransports[] = {
    {SP_TRANSPORT_NATIVE, "native"},
    {SP_TRANSPORT_USB, "usb"},
    {SP_TRANSPORT_BLUETOOTH, "bluetooth"},
};

const char* NameOf(sp_transport t) {
  for (const TransportName& n : kTransports) {
    if (n.transport == t) return n.name;
  }
  return "unknown";
}

std::string OrEmpty(const char* s) { return s != nullptr ? s : ""; }

// Lets unique_ptr free the library's list on every way out of ListSerialPorts; a null list is not
// passed to it.
struct PortListFree {
  void operator()(sp_port** list) const { sp_free_port_list(list); }
};

// The library allocates the message, so the text is copied before the message is freed.
std::string LastSerialPortError() {
  char* message = sp_last_error_message();
  std::string text = message != nullptr ? message : "unknown error";
  sp_free_error_message(message);
  return text;
}
#endif

// What a map target is on this machine: a device path is present or not;
// other backends ("sim:9", a remote port) are not looked at.
std::string TargetState(const std::string& target) {
  // An empty answer makes PrintPortMap leave the state out of the line.
  if (target.empty() || target[0] != '/') return "";
  struct stat st{};
  // stat follows links, so a link whose device is gone counts as absent.
  return ::stat(target.c_str(), &st) == 0 ? "present" : "no such device";
}

}  // namespace

// Windows lists its ports from the registry (serial_ports_win32.cpp).
#ifndef _WIN32
Expected<std::vector<SerialPortInfo>> ListSerialPorts() {
  std::vector<SerialPortInfo> ports;
  sp_port** raw = nullptr;
  const sp_return r = sp_list_ports(&raw);
  std::unique_ptr<sp_port*, PortListFree> list(raw);
  if (r != SP_OK) {
    // SP_ERR_FAIL is the code with a system error text behind it; other codes are reported by
    // number.
    return Unexpected(r == SP_ERR_FAIL ? LastSerialPortError()
                                       : "the serial port list is not available (error " +
                                             std::to_string(static_cast<int>(r)) + ")");
  }
  // The library ends the array with a null pointer, not with a count.
  for (sp_port** p = list.get(); p != nullptr && *p != nullptr; ++p) {
    SerialPortInfo info;
    info.name = OrEmpty(sp_get_port_name(*p));
    info.description = OrEmpty(sp_get_port_description(*p));
    const sp_transport t = sp_get_port_transport(*p);
    info.transport = NameOf(t);
    if (t == SP_TRANSPORT_USB) {
      int vid = -1;
      int pid = -1;
      // Both ids keep their -1 unless this succeeds, and PrintSerialPorts then omits the USB pair.
      if (sp_get_port_usb_vid_pid(*p, &vid, &pid) == SP_OK) {
        info.usb_vid = vid;
        info.usb_pid = pid;
      }
      info.usb_serial = OrEmpty(sp_get_port_usb_serial(*p));
    }
    ports.push_back(std::move(info));
  }
  return ports;
}
#endif

void PrintSerialPorts(const std::vector<SerialPortInfo>& ports, std::ostream& out) {
  out << "Serial ports:\n";
  if (ports.empty()) {
    out << "  none found\n";
    return;
  }
  for (const SerialPortInfo& p : ports) {
    out << "  " << p.name;
    if (!p.description.empty()) out << "  " << p.description;
    out << "  (" << p.transport;
    if (p.usb_vid >= 0 && p.usb_pid >= 0) {
      char ids[16];
      // The masks hold each id to four hex digits, so the text is 9 characters and fits: 0x403 and
      // 0x6001 give "0403:6001".
      std::snprintf(ids, sizeof ids, "%04x:%04x", p.usb_vid & 0xFFFF, p.usb_pid & 0xFFFF);
      out << ", USB " << ids;
    }
    if (!p.usb_serial.empty()) out << ", serial number " << p.usb_serial;
    out << ")\n";
  }
}

void PrintPortMap(const PortMap& map, std::ostream& out) {
  out << "COMn port map:\n";
  const PortMap defaults;
  for (int n = 1; n <= kPortCount; ++n) {
    const std::string com = "COM" + std::to_string(n);
    const std::string target = map.Resolve(com);
    // Compared by what is reached: an entry set explicitly to its own default target still shows
    // as "default".
    const bool mapped = target != defaults.Resolve(com);
    const std::string state = TargetState(target);
    char line[64];
    std::snprintf(line, sizeof line, "  %-5s -> ", com.c_str());
    out << line << target << "  " << (mapped ? "mapped" : "default");
    if (!state.empty()) out << ", " << state;
    out << "\n";
  }
}

int RunPorts(const PortMap& map, std::ostream& out) {
  const Expected<std::vector<SerialPortInfo>> ports = ListSerialPorts();
  if (ports) {
    PrintSerialPorts(*ports, out);
  } else {
    out << "Serial ports: cannot be listed: " << ports.error() << "\n";
  }
  PrintPortMap(map, out);
  return ports ? 0 : 1;
}

}  // namespace zz
