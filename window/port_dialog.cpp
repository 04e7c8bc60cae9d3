// SPDX-License-Identifier: GPL-2.0-or-later
#include "window/port_dialog.h"

#include <algorithm>

#include "link/port/port_names.h"

namespace zz::window {
namespace {

// What the variant selectors set: TargetVariant, and LinkBaud where given.
struct VariantButton {
  int button;
  std::int16_t variant;
  std::uint32_t link_baud;  // 0: unchanged
};
constexpr VariantButton kVariantButtons[] = {
    {21, 1, 0}, {22, 2, 0}, {23, 3, 0}, {24, 4, 0}, {25, 5, 0},
    {26, 6, 0}, {27, 7, 0}, {28, 8, 0}, {29, 9, 0}, {30, 10, 38400},
};

bool Lists(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The listed port `target` reaches: by its device path, one of its links, or
// another name of the same device.
const SerialPortInfo* ListedAs(const std::string& target, const PortListing& listing) {
  for (const SerialPortInfo& p : listing.ports) {
    if (p.name == target || Lists(p.by_id, target) || Lists(p.by_path, target)) return &p;
  }
  for (const SerialPortInfo& p : listing.ports) {
    if (SameFileOrDevice(target, p.name)) return &p;
  }
  return nullptr;
}

struct Item {
  const char* label;
  std::string SerialPortInfo::*field;
};
constexpr Item kItems[] = {
    {"maker", &SerialPortInfo::maker},
    {"product", &SerialPortInfo::product},
    {"serial", &SerialPortInfo::usb_serial},
};

}  // namespace

std::string PortDialog::PortIdentity(int port, const PortMap& map, const Expected<PortListing>& listing) {
  if (port < 1 || port > kPorts) return {};
  const std::string target = map.Resolve(PortNames[static_cast<std::size_t>(port - 1)]);
  std::string text = "COM" + std::to_string(port) + " -> " + target;
  // Simulated boards and network ports are no devices of this machine.
  if (!target.starts_with("/")) return text;
  if (!listing) return text + "\nthe serial ports cannot be listed: " + listing.error();
  const SerialPortInfo* p = ListedAs(target, *listing);
  if (p == nullptr) return text + "\nnot a serial port of this machine (none is listed there)";
  if (p->name != target) text += "\ndevice: " + p->name;
  for (const std::string& link : p->by_id) text += "\nby-id: " + link;
  for (const std::string& link : p->by_path) text += "\nby-path: " + link;
  for (const Item& item : kItems) {
    const std::string& value = p->*item.field;
    if (!value.empty()) text += std::string("\n") + item.label + ": " + value;
  }
  return text;
}

PortDialog::PortDialog(std::string command_line) : command_line_(std::move(command_line)) {}

std::string PortDialog::PortCaption(int port) {
  return port == 1 ? std::string("COM1") : "COM " + std::to_string(port);
}

bool PortDialog::PreselectsPort() const {
  return !command_line_.empty() && (command_line_[0] == '1' || command_line_[0] == '2');
}

int PortDialog::ActivatedPort() const {
  if (command_line_.empty()) return 0;
  if (command_line_[0] == '1') return 1;
  if (command_line_[0] == '2') return 2;
  return 0;
}

std::optional<PortDialog::Picked> PortDialog::PickPort(int port) {
  if (port < 1 || port > kPorts) return std::nullopt;
  port_index_ = static_cast<std::uint8_t>(port - 1);
  return Picked{PortNames[port_index_], port <= 2 && PreselectsPort()};
}

void PortDialog::PickVariant(int button) {
  for (const VariantButton& row : kVariantButtons) {
    if (row.button != button) continue;
    target_variant_ = row.variant;
    if (row.link_baud != 0) link_baud_ = row.link_baud;
  }
}

}  // namespace zz::window
