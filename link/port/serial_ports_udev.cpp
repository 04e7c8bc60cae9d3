// SPDX-License-Identifier: GPL-2.0-or-later
// The serial ports of a Linux machine, as libudev sees them: every tty with
// hardware behind it, its driver, a USB adapter's identity from sysfs, and
// the by-id and by-path links that name it. Without a udev database (a
// container) sysfs still gives all but the names udev's hardware database
// adds; a note says so.
#include <libudev.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "link/port/serial_links.h"
#include "link/port/serial_ports.h"

namespace zz {
namespace {

struct UdevFree {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevFree>;

std::string OrEmpty(const char* s) { return s != nullptr ? s : ""; }

std::string Attribute(udev_device* d, const char* name) {
  std::string v = OrEmpty(udev_device_get_sysattr_value(d, name));
  while (!v.empty() && (v.back() == '\n' || v.back() == ' ')) v.pop_back();
  return v;
}

int HexId(const std::string& text) {
  if (text.empty() || text.size() > 4) return -1;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 16);
  return *end == '\0' ? static_cast<int>(v) : -1;
}

// The device the tty hangs off, past the serial core's own port and
// controller devices, which carry no driver of interest.
udev_device* HardwareParent(udev_device* tty) {
  udev_device* p = udev_device_get_parent(tty);
  while (p != nullptr && OrEmpty(udev_device_get_subsystem(p)) == "serial-base") p = udev_device_get_parent(p);
  return p;
}

struct TransportOf {
  const char* subsystem;
  const char* transport;
};
constexpr TransportOf kTransports[] = {
    {"usb", "usb"},         {"usb-serial", "usb"}, {"bluetooth", "bluetooth"}, {"platform", "native"},
    {"pnp", "native"},      {"pci", "native"},     {"amba", "native"},         {"acpi", "native"},
};

const char* TransportName(const std::string& subsystem) {
  for (const TransportOf& t : kTransports) {
    if (subsystem == t.subsystem) return t.transport;
  }
  return "unknown";
}

// A USB adapter's ids, maker, product and serial number: sysfs first, the
// udev database's names where sysfs has none.
void ReadUsbIdentity(udev_device* tty, SerialPortInfo& info) {
  udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
  if (usb == nullptr) return;
  info.transport = "usb";
  info.usb_vid = HexId(Attribute(usb, "idVendor"));
  info.usb_pid = HexId(Attribute(usb, "idProduct"));
  info.maker = Attribute(usb, "manufacturer");
  info.product = Attribute(usb, "product");
  info.usb_serial = Attribute(usb, "serial");
  if (info.maker.empty()) info.maker = OrEmpty(udev_device_get_property_value(tty, "ID_VENDOR_FROM_DATABASE"));
  if (info.product.empty()) info.product = OrEmpty(udev_device_get_property_value(tty, "ID_MODEL_FROM_DATABASE"));
}

}  // namespace

Expected<PortListing> ListSerialPorts() {
  UdevPtr<udev> u(udev_new());
  if (!u) return Unexpected(std::string("libudev cannot start: ") + std::strerror(errno));
  UdevPtr<udev_enumerate> e(udev_enumerate_new(u.get()));
  if (!e || udev_enumerate_add_match_subsystem(e.get(), "tty") < 0 || udev_enumerate_scan_devices(e.get()) < 0) {
    return Unexpected(std::string("the tty devices cannot be enumerated (is /sys mounted?): ") + std::strerror(errno));
  }
  PortListing listing;
  std::string unrecorded;
  const std::vector<SerialLink> by_id = ReadSerialLinks("/dev/serial/by-id");
  const std::vector<SerialLink> by_path = ReadSerialLinks("/dev/serial/by-path");
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e.get())) {
    UdevPtr<udev_device> tty(udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(entry)));
    if (!tty || udev_device_get_devnode(tty.get()) == nullptr) continue;
    // Virtual terminals and pseudo-terminals have no device behind them.
    udev_device* hardware = HardwareParent(tty.get());
    if (hardware == nullptr) continue;
    // A serial-core port with no UART found behind it (type 0, "unknown").
    if (Attribute(tty.get(), "type") == "0") continue;
    SerialPortInfo info;
    info.name = udev_device_get_devnode(tty.get());
    info.driver = OrEmpty(udev_device_get_driver(hardware));
    info.transport = TransportName(OrEmpty(udev_device_get_subsystem(hardware)));
    ReadUsbIdentity(tty.get(), info);
    info.by_id = LinksTo(info.name, by_id);
    info.by_path = LinksTo(info.name, by_path);
    if (udev_device_get_is_initialized(tty.get()) == 0) unrecorded += (unrecorded.empty() ? "" : ", ") + info.name;
    listing.ports.push_back(std::move(info));
  }
  if (!unrecorded.empty()) {
    listing.notes.push_back("udev has no record of " + unrecorded +
                            " (no udev database, as in a container): ids and names from sysfs, links from /dev/serial");
  }
  for (const std::vector<SerialLink>* links : {&by_id, &by_path}) {
    for (std::string& note : DanglingLinkNotes(*links)) listing.notes.push_back(std::move(note));
  }
  return listing;
}

}  // namespace zz
