// SPDX-License-Identifier: GPL-2.0-or-later
// The network serial line's reading of what a peer sends: COM-PORT-OPTION
// payloads parsed on their own, and any byte stream through the telnet end of
// a client or a server (negotiation, escapes, subnegotiations, data).
//
// Input: byte 0 picks the telnet end's role (bit 0) and how the stream is cut
// into receives (bits 1-7: chunk length); the rest is the payload and the
// stream both.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz/fuzz_check.h"
#include "link/port/com_port_option.h"
#include "link/port/rfc2217_backend.h"
#include "link/port/telnet_link.h"

namespace {

// A message parsed from any bytes is built back into bytes that parse to it.
void CheckPayload(std::span<const std::uint8_t> payload) {
  const auto m = zz::rfc2217::Parse(payload);
  if (!m) {
    ZZ_FUZZ_CHECK(!m.error().empty());
    return;
  }
  const auto again = zz::rfc2217::Parse(zz::rfc2217::Encode(*m));
  ZZ_FUZZ_CHECK(again.has_value() && *again == *m);
  zz::LineSettings format;
  const zz::rfc2217::Message answer = zz::rfc2217::ApplyLineRequest(*m, format);
  ZZ_FUZZ_CHECK(answer.fromServer);
  ZZ_FUZZ_CHECK(format.baud != 0 && format.dataBits >= 5 && format.dataBits <= 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  CheckPayload(rest);

  const auto role = (data[0] & 1) != 0 ? zz::TelnetLink::Role::kServer : zz::TelnetLink::Role::kClient;
  const std::size_t chunk = std::max<std::size_t>(1, data[0] >> 1);
  std::size_t data_bytes = 0;
  zz::TelnetLink link(
      role, [&](const std::uint8_t*, std::size_t count) { data_bytes += count; },
      [&](const zz::rfc2217::Message& m) { CheckPayload(zz::rfc2217::Encode(m)); });
  link.Start();
  for (std::size_t at = 0; at < rest.size(); at += chunk) {
    link.Receive(rest.data() + at, std::min(chunk, rest.size() - at));
    link.Outgoing().clear();
  }
  ZZ_FUZZ_CHECK(data_bytes <= rest.size());

  const std::string name(reinterpret_cast<const char*>(rest.data()), rest.size());
  const auto address = zz::ParseRfc2217Name(name);
  if (!address) ZZ_FUZZ_CHECK(!address.error().empty());
  return 0;
}
