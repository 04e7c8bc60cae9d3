// SPDX-License-Identifier: GPL-2.0-or-later
// The serial ports of a Windows machine, as the registry lists them: every
// COMn the system has (USB adapters often get COM21 and above).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "link/port/serial_ports.h"
#include "link/port/port_names.h"
#include "link/port/win32_backend.h"

namespace zz {

Expected<PortListing> ListSerialPorts() {
  PortListing listing;
  std::vector<SerialPortInfo>& ports = listing.ports;
  HKEY key = nullptr;
  const LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key);
  // No key: no serial port has been installed.
  if (opened == ERROR_FILE_NOT_FOUND) return listing;
  if (opened != ERROR_SUCCESS) {
    return Unexpected("HARDWARE\\DEVICEMAP\\SERIALCOMM: " + Win32ErrorText(static_cast<unsigned long>(opened)));
  }
  for (DWORD i = 0;; ++i) {
    char device[256];
    char port[256];
    DWORD device_len = sizeof device;
    DWORD port_len = sizeof port;
    DWORD type = 0;
    const LONG r = RegEnumValueA(key, i, device, &device_len, nullptr, &type, reinterpret_cast<BYTE*>(port), &port_len);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS) {
      if (r == ERROR_MORE_DATA) continue;
      RegCloseKey(key);
      return Unexpected("HARDWARE\\DEVICEMAP\\SERIALCOMM: " + Win32ErrorText(static_cast<unsigned long>(r)));
    }
    if (type != REG_SZ) continue;
    SerialPortInfo info;
    info.name.assign(port, strnlen(port, port_len));
    info.description.assign(device, device_len);
    // \Device\Serial0 is a UART of the machine; USB adapters have drivers of their own names.
    const bool native = info.description.starts_with("\\Device\\Serial");
    info.transport = native ? "native" : "unknown";
    ports.push_back(std::move(info));
  }
  RegCloseKey(key);
  std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
    const int na = ComNumber(a.name);
    const int nb = ComNumber(b.name);
    return na != nb ? na < nb : a.name < b.name;
  });
  return listing;
}

}  // namespace zz
