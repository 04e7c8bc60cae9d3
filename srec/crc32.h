// SPDX-License-Identifier: GPL-2.0-or-later
// CRC-32 with the ISO-HDLC parameters (as in zip): reflected 0x04C11DB7,
// initial value and final XOR 0xFFFFFFFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zz {

std::uint32_t Crc32(const void* data, std::size_t size, std::uint32_t crc = 0);
inline std::uint32_t Crc32(std::string_view text) { return Crc32(text.data(), text.size()); }
// As shown and recorded: "0x1234ABCD".
std::string Crc32Text(std::uint32_t crc);

}  // namespace zz
