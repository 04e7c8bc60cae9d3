// SPDX-License-Identifier: GPL-2.0-or-later
// The command codes of the frames the boards' programs take, and the codes
// of the reply frames they send: the one list of them on the board side.
#pragma once

#include <cstdint>

namespace zz::sim {

constexpr std::uint8_t kCmdEraseAndStream = 0x71;
constexpr std::uint8_t kCmdReadMem = 0x80;
constexpr std::uint8_t kCmdWriteMem = 0x81;
constexpr std::uint8_t kCmdRunAt = 0x82;
constexpr std::uint8_t kCmdEraseSector = 0x83;
constexpr std::uint8_t kCmdWriteFlash = 0x84;
constexpr std::uint8_t kCmdSetBaud = 0x86;
constexpr std::uint8_t kCmdEraseSetup = 0x87;
constexpr std::uint8_t kCmdCheckFirmware = 0x88;
constexpr std::uint8_t kCmdWriteFlashAlt = 0x89;
constexpr std::uint8_t kCmdStoreRecord = 0x8A;
constexpr std::uint8_t kCmdStreamFlash = 0x8B;
constexpr std::uint8_t kCmdFlashCrc = 0x8C;
constexpr std::uint8_t kCmdEraseListed = 0x8D;  // image B: one area of its erase list
constexpr std::uint8_t kCmdStreamPacked = 0x8E;  // images A and B: a stream of LZ4 blocks
constexpr std::uint8_t kCmdEraseFlash = 0x8F;

constexpr std::uint8_t kRspData = 0x92;
constexpr std::uint8_t kRspDiag = 0x94;

}  // namespace zz::sim
