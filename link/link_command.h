// SPDX-License-Identifier: GPL-2.0-or-later
// The command codes of the packet protocol: the one list of them.
#pragma once

#include <cstdint>

namespace zz {

enum class LinkCommand : std::uint8_t {
  kEraseAndStream = 0x71,
  kReadMem = 0x80,
  kWriteMem = 0x81,
  kRunAt = 0x82,
  kEraseSector = 0x83,
  kWriteFlash = 0x84,
  kSetBaud = 0x86,
  kEraseSetup = 0x87,
  kCheckFirmware = 0x88,
  kWriteFlashAlt = 0x89,
  kStoreRecord = 0x8A,
  kStreamFlash = 0x8B,
  kFlashCrc = 0x8C,
  kEraseListed = 0x8D,  // image B: one area of its erase list, named by its start
  kStreamPacked = 0x8E,  // a stream of LZ4 blocks, unpacked and programmed by the monitor
  kEraseFlash = 0x8F,
  // Reply frames of the monitors.
  kRspData = 0x92,
  kRspDiag = 0x94,
};

struct LinkCommandInfo {
  LinkCommand code;
  const char* name;
  bool host_sends;  // the loader sends it (the others are the boards' own)
};

inline constexpr LinkCommandInfo kLinkCommands[] = {
    {LinkCommand::kEraseAndStream, "CmdEraseAndStream", false},
    {LinkCommand::kReadMem, "CmdReadMem", true},
    {LinkCommand::kWriteMem, "CmdWriteMem", true},
    {LinkCommand::kRunAt, "CmdRunAt", true},
    {LinkCommand::kEraseSector, "CmdEraseSector", true},
    {LinkCommand::kWriteFlash, "CmdWriteFlash", true},
    {LinkCommand::kSetBaud, "CmdSetBaud", true},
    {LinkCommand::kEraseSetup, "CmdEraseSetup", true},
    {LinkCommand::kCheckFirmware, "CmdCheckFirmware", false},
    {LinkCommand::kWriteFlashAlt, "CmdWriteFlashAlt", true},
    {LinkCommand::kStoreRecord, "CmdStoreRecord", false},
    {LinkCommand::kStreamFlash, "CmdStreamFlash", false},
    {LinkCommand::kFlashCrc, "CmdFlashCrc", true},
    {LinkCommand::kEraseListed, "CmdEraseListed", true},
    {LinkCommand::kStreamPacked, "CmdStreamPacked", false},
    {LinkCommand::kEraseFlash, "CmdEraseFlash", true},
    {LinkCommand::kRspData, "RspData", false},
    {LinkCommand::kRspDiag, "RspDiag", false},
};

// Name of a code ("CmdRunAt"), or nullptr for a code outside the table.
constexpr const char* LinkCommandName(std::uint8_t code) {
  for (const auto& c : kLinkCommands) {
    if (static_cast<std::uint8_t>(c.code) == code) return c.name;
  }
  return nullptr;
}

// Baud codes of CmdSetBaud; any other rate gets the 9600 code.
struct BaudCodeEntry {
  std::uint32_t baud;
  std::uint8_t code;
};
inline constexpr BaudCodeEntry kBaudCodes[] = {{9600, 0x0B}, {38400, 0x0C}, {57600, 0x0D}, {115200, 0x0E}};
inline constexpr std::uint8_t kDefaultBaudCode = 0x0B;

constexpr std::uint8_t BaudCode(std::uint32_t baud) {
  for (const auto& e : kBaudCodes) {
    if (e.baud == baud) return e.code;
  }
  return kDefaultBaudCode;
}

}  // namespace zz
