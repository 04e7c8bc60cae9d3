// SPDX-License-Identifier: GPL-2.0-or-later
// One end of a telnet connection carrying a serial line (RFC 2217), over
// libtelnet: data both ways in BINARY mode, COM-PORT-OPTION messages, and the
// option negotiation. Pure: bytes from the peer go in through Receive(), bytes
// for the peer collect in Outgoing(); the owner moves them over its socket.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/port/com_port_option.h"

struct telnet_t;
union telnet_event_t;

namespace zz {

class TelnetLink {
 public:
  enum class Role { kClient, kServer };
  using DataHandler = std::function<void(const std::uint8_t* data, std::size_t count)>;
  using ComPortHandler = std::function<void(const rfc2217::Message&)>;

  TelnetLink(Role role, DataHandler on_data, ComPortHandler on_com_port);
  ~TelnetLink();
  TelnetLink(const TelnetLink&) = delete;
  TelnetLink& operator=(const TelnetLink&) = delete;

  // Opens the negotiation: BINARY both ways; a client also offers COM-PORT-OPTION.
  void Start();
  // Bytes from the peer, any bytes at all.
  void Receive(const std::uint8_t* data, std::size_t count);
  void SendData(const std::uint8_t* data, std::size_t count);
  void SendComPort(const rfc2217::Message& m);

  // Bytes waiting to go to the peer; the owner erases what it has sent.
  std::vector<std::uint8_t>& Outgoing() { return outgoing_; }

  // COM-PORT-OPTION agreed by the peer. (A refusal of the client's offer
  // raises no event in libtelnet: it shows as no agreement.)
  bool ComPortAgreed() const { return com_port_agreed_; }
  // The peer broke the telnet protocol beyond recovery.
  bool Broken() const { return !error_.empty(); }
  const std::string& Error() const { return error_; }
  // Malformed COM-PORT-OPTION messages seen (and ignored).
  int BadMessages() const { return bad_messages_; }

 private:
  static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
  void Handle(const telnet_event_t& event);

  Role role_;
  DataHandler on_data_;
  ComPortHandler on_com_port_;
  telnet_t* telnet_ = nullptr;
  std::vector<std::uint8_t> outgoing_;
  bool com_port_agreed_ = false;
  int bad_messages_ = 0;
  std::string error_;
};

}  // namespace zz
