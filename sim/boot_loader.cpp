// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/boot_loader.h"

#include <cstdio>

#include "sim/command_codes.h"

namespace zz::sim {

BootLoader::BootLoader(Board& board) : Program(board) {}

void BootLoader::Start(Nanos t) {
  board_.GetChannel(0).SetBoardFormat(t, board_.Spec().boot_format);
  last_byte_ = t;
}

void BootLoader::OnChar(int channel, const RxChar& c) {
  if (channel != 0) return;
  const auto byte = static_cast<std::uint8_t>(c.value);
  const Nanos reply = c.at + board_.Options().cpu.reply_latency;
  // A byte that comes too late ends the frame under way.
  if (frame_.InFrame() && c.at - last_byte_ > board_.ByteTimeout()) frame_.TimeOut();
  last_byte_ = c.at;
  if (board_.GetFamily() == Family::k68k && request_.Feed(byte)) {
    board_.Send(0, reply, kLoaderEcho);
  }
  switch (frame_.Feed(byte)) {
    case FrameReceiver::Event::kProbe:
      board_.Send(0, reply, {kAck});
      return;
    case FrameReceiver::Event::kFrame:
      switch (board_.AdmitFrame(c.at, frame_.Cmd())) {
        case Board::Verdict::kServe:
          Serve(reply);
          return;
        case Board::Verdict::kNak:
          board_.Send(0, reply, {kNak});
          return;
        case Board::Verdict::kIgnore:
          return;
      }
      return;
    default:
      return;
  }
}

void BootLoader::Serve(Nanos t) {
  const std::uint8_t cmd = frame_.Cmd();
  const std::uint8_t len = frame_.Len();
  const std::uint8_t* p = frame_.Payload();
  // The first four payload bytes are the address, so a shorter frame cannot be served.
  if ((cmd != kCmdWriteMem && cmd != kCmdRunAt) || len < 4) return;  // not the boot loader's
  const std::uint32_t address = BigEndian32(p);
  if (cmd == kCmdWriteMem) {
    // A write with len 4 carries no data and is still acknowledged.
    for (int i = 4; i < len; ++i) {
      board_.Mem().Write8(address + static_cast<std::uint32_t>(i - 4), p[i], t);
    }
    board_.Send(0, t, {kAck});
    return;
  }
  // The result can be ignored as nothing follows; no ACK is sent for a run command.
  board_.RunCode(t, address, true);
}

}  // namespace zz::sim
