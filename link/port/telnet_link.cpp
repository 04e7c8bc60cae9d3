// SPDX-License-Identifier: GPL-2.0-or-later
#include "link/port/telnet_link.h"

#include <libtelnet.h>

namespace zz {
namespace {

// Adapts libtelnet's event callback to two handlers and an outgoing buffer. The sending methods
// pass their bytes to the library, which hands the encoded form back as send events that Handle
// appends to outgoing_; negotiation replies raised during Receive take the same path. Incoming
// data and COM-PORT-OPTION messages reach the handlers before Receive returns. If the library
// cannot be set up, telnet_ stays null and sending and receiving do nothing.
constexpr unsigned char kComPort = rfc2217::kComPortOption;

// What each end takes part in. COM-PORT-OPTION is enabled on the client's
// side only: the client WILL, the server DOes.
constexpr telnet_telopt_t kClientOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {kComPort, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};
// Mirrors the client's table: WONT keeps the server from enabling the option itself, DO lets it
// accept the client's offer. The -1 row marks the end for libtelnet.
constexpr telnet_telopt_t kServerOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {kComPort, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

const std::uint8_t* Bytes(const char* p) { return reinterpret_cast<const std::uint8_t*>(p); }

}  // namespace

TelnetLink::TelnetLink(Role role, DataHandler on_data, ComPortHandler on_com_port)
    : role_(role), on_data_(std::move(on_data)), on_com_port_(std::move(on_com_port)) {
  // The library keeps `this` and passes it to OnEvent, so the object must stay at one address.
  telnet_ = telnet_init(role == Role::kClient ? kClientOptions : kServerOptions, &TelnetLink::OnEvent, 0, this);
  if (telnet_ == nullptr) error_ = "cannot set up the telnet layer";
}

TelnetLink::~TelnetLink() {
  if (telnet_ != nullptr) telnet_free(telnet_);
}

void TelnetLink::Start() {
  if (telnet_ == nullptr) return;
  if (role_ == Role::kClient) telnet_negotiate(telnet_, TELNET_WILL, kComPort);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
  // BINARY is agreed per direction: WILL covers the bytes sent, DO the bytes received.
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
}

void TelnetLink::Receive(const std::uint8_t* data, std::size_t count) {
  if (telnet_ != nullptr && count > 0) telnet_recv(telnet_, reinterpret_cast<const char*>(data), count);
}

void TelnetLink::SendData(const std::uint8_t* data, std::size_t count) {
  // telnet_send doubles each 0xFF, so 01 FF 02 leaves as 01 FF FF 02.
  if (telnet_ != nullptr && count > 0) telnet_send(telnet_, reinterpret_cast<const char*>(data), count);
}

void TelnetLink::SendComPort(const rfc2217::Message& m) {
  if (telnet_ == nullptr) return;
  const std::vector<std::uint8_t> payload = rfc2217::Encode(m);
  telnet_subnegotiation(telnet_, kComPort, reinterpret_cast<const char*>(payload.data()), payload.size());
}

void TelnetLink::OnEvent(telnet_t*, telnet_event_t* event, void* self) {
  static_cast<TelnetLink*>(self)->Handle(*event);
}

void TelnetLink::Handle(const telnet_event_t& ev) {
  switch (ev.type) {
    case TELNET_EV_DATA:
      if (on_data_) on_data_(Bytes(ev.data.buffer), ev.data.size);
      break;
    case TELNET_EV_SEND:
      // Appended, since several send events can come before the owner drains the buffer.
      outgoing_.insert(outgoing_.end(), Bytes(ev.data.buffer), Bytes(ev.data.buffer) + ev.data.size);
      break;
    case TELNET_EV_DO:  // the server agrees to the client's offer
    case TELNET_EV_WILL:  // the client offers to the server
      if (ev.neg.telopt == kComPort) com_port_agreed_ = true;
      break;
    case TELNET_EV_DONT:  // the option is switched off again
    case TELNET_EV_WONT:
      if (ev.neg.telopt == kComPort) com_port_agreed_ = false;
      break;
    case TELNET_EV_SUBNEGOTIATION: {
      if (ev.sub.telopt != kComPort) break;
      const auto m = rfc2217::Parse({Bytes(ev.sub.buffer), ev.sub.size});
      if (!m) {
        // A malformed message is counted and dropped; the connection goes on.
        ++bad_messages_;
      } else if (on_com_port_) {
        on_com_port_(*m);
      }
      break;
    }
    case TELNET_EV_ERROR:
      // The fallback text matters because Broken() tests only whether error_ is empty.
      error_ = ev.error.msg != nullptr ? ev.error.msg : "telnet protocol error";
      break;
    default:
      break;
  }
}

}  // namespace zz
