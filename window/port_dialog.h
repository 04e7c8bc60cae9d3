// SPDX-License-Identifier: GPL-2.0-or-later
// What the port dialog (TForm1) holds and decides, without a toolkit: the
// settings every load run reads (PortIndex, LinkBaud, TargetVariant), the
// port captions, the variant selectors, and what the command line's first
// character makes the dialog do. The Qt window and the native one share it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/expected.h"
#include "link/port/port_names.h"
#include "link/port/serial_ports.h"

namespace zz::window {

class PortDialog {
 public:
  static constexpr int kPorts = 20;
  static constexpr std::uint32_t kDefaultLinkBaud = 9600;
  static constexpr std::int16_t kDefaultVariant = 9;

  // `command_line`: the program's arguments without its own name.
  explicit PortDialog(std::string command_line);

  std::uint8_t PortIndex() const { return port_index_; }
  std::uint32_t LinkBaud() const { return link_baud_; }
  std::int16_t TargetVariant() const { return target_variant_; }
  const std::string& CommandLine() const { return command_line_; }

  // The caption of port `port` (1 to 20): "COM1", then "COM 2" to "COM 20".
  static std::string PortCaption(int port);

  // The tool tip of port `port` (1 to 20): what it reaches through `map`
  // and, where `listing` knows that device, its by-id and by-path links, its
  // maker, product and serial number; one item a line.
  static std::string PortIdentity(int port, const PortMap& map, const Expected<PortListing>& listing);

  // FormActivate: the port whose handler runs now (1 or 2), or 0.
  int ActivatedPort() const;

  // RadioButton<port>Click: selects the port; what the port label reads
  // now and whether OK is pressed at once. Nothing for a port outside 1..20.
  struct Picked {
    std::string label;
    bool press_ok = false;
  };
  std::optional<Picked> PickPort(int port);

  // RadioButton21Click to RadioButton30Click (no control is bound to them).
  void PickVariant(int button);

  // OK hides the dialog (an empty command line), else it stays shown with
  // no area.
  bool HidesOnOk() const { return command_line_.empty(); }
  // The main window presses Start by itself once it is shown.
  bool StartsUnattended() const { return StartsUnattended(command_line_); }
  static bool StartsUnattended(const std::string& command_line) { return !command_line.empty(); }

 private:
  bool PreselectsPort() const;

  std::string command_line_;
  std::uint8_t port_index_ = 0;
  std::uint32_t link_baud_ = kDefaultLinkBaud;
  std::int16_t target_variant_ = kDefaultVariant;
};

}  // namespace zz::window
