// SPDX-License-Identifier: GPL-2.0-or-later
// A simulated board: a passive discrete-event object on the host's time line.
// Whoever drives it (the port backend, a test) advances it to a moment; it
// then takes every character its UARTs complete by then, runs its timers in
// time order and puts its answers on the wire with their own times.
//
// It runs one program at a time: the running firmware (until the wake-up
// hands over), the resident boot loader, or the monitor, each made by the
// makers of its options (BoardOptions::makers). A code call of the flash
// entry restarts the firmware.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "link/port/port_backend.h"
#include "sim/channel.h"
#include "sim/eeprom.h"
#include "sim/faults.h"
#include "sim/flash.h"
#include "sim/memory.h"
#include "sim/program.h"
#include "sim/sim_time.h"
#include "sim/trace.h"
#include "sim/variants.h"

namespace zz::sim {

enum class StartIn { kFirmware, kBootLoader, kMonitor };

struct CpuTiming {
  Nanos bus_access = 500;                    // one bus cycle of the flash routines and poll loops
  Nanos byte_timeout = 0;                    // a byte inside a frame (0: each monitor its own, MonitorS1c33::kByteTimeout and kMonitor68kByteTimeout; the boot loaders 200 ms on 68k boards, 100 ms on S1C33 boards)
  Nanos reply_latency = 20 * kNanosPerMicro; // from a complete frame to its reply
  Nanos firmware_latency = kNanosPerMilli;   // the running firmware's reaction to a wake-up string
};

struct BoardOptions {
  int variant = 9;
  StartIn start = StartIn::kFirmware;
  std::uint32_t monitor_baud = 0;  // StartIn::kMonitor: the monitor's line rate (0: its start-up rate)
  bool old_firmware = true;        // flash full of old firmware (false: erased)
  std::uint64_t flash_seed = 0;    // pattern of the old firmware (0: the variant number)
  std::optional<FlashTiming> flash_timing;  // unset: the chip's own times
  CpuTiming cpu;
  std::vector<std::uint16_t> eeprom;  // variant 1: serial EEPROM words (empty: a configured board)
  std::size_t uart_buffer = 1;        // S1C33 boards: received bytes the on-chip UART holds
  std::uint16_t diag_power_up = 0;    // S1C33 boards: the diagnostic word at power-up
  bool cpu_monitor = false;           // S1C33 boards: the downloaded image runs on the CPU simulator
  ProgramMakers makers = VariantMakers();  // the board's programs
};

class Board {
 public:
  enum class Mode { kFirmware, kBootLoader, kMonitor, kStopped };
  enum class Verdict { kServe, kNak, kIgnore };

  // Builds the board of `options.variant` (1 to 10) at time `start`.
  // FindVariant() tells whether a variant exists; an unknown one gives variant 9's board.
  explicit Board(const BoardOptions& options, Nanos start = 0);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // Puts the board back as it was built, at time `start`: RAM, flash and
  // EEPROM as at power-up, fresh lines, an empty trace, no faults, counts at
  // zero, nothing scheduled, and the start program of its options started
  // anew. From there it behaves exactly as a board built anew with the same
  // options (a fuzzer's board between two inputs).
  void Reset(Nanos start = 0);

  // ---- driving ----
  void AdvanceTo(Nanos t);
  Nanos Now() const { return now_; }
  // The next moment something happens on the board as far as known now.
  Nanos NextEventAt() const;
  // Serialises the drivers of one board (backends on several threads, or on both channels).
  std::mutex& Mutex() { return mutex_; }

  // ---- what the board is ----
  const VariantSpec& Spec() const { return *spec_; }
  int Variant() const { return spec_->variant; }
  Family GetFamily() const { return spec_->family; }
  const BoardOptions& Options() const { return options_; }
  int ChannelCount() const { return static_cast<int>(channels_.size()); }
  Channel& GetChannel(int i) { return *channels_[static_cast<std::size_t>(i)]; }

  // ---- inspection ----
  Mode Running() const { return mode_; }
  const char* RunningName() const;
  Program* Current() { return program_.get(); }
  Memory& Mem() { return memory_; }
  // The flash chip, with an operation that has ended by Now() completed.
  FlashChip& Flash();
  SerialEeprom* Eeprom() { return eeprom_.get(); }
  Trace& GetTrace() { return trace_; }
  BoardFaults& Faults() { return faults_; }
  std::uint64_t FramesTaken() const { return frames_; }
  int Restarts() const { return restarts_; }

  // ---- control ----
  void StartFirmware(Nanos t);
  void StartBootLoader(Nanos t);
  void StartMonitor(Nanos t, std::uint32_t baud = 0);
  // The CPU halts: nothing more is taken or sent.
  void StopAnswering(Nanos t);

  // ---- services for the programs ----
  // Runs fn at t unless the program has changed by then (board events: always).
  void Schedule(Nanos t, std::function<void()> fn, bool board_event = false);
  void Note(Nanos t, std::string text) { trace_.Note(t, std::move(text)); }
  // Sends bytes back to back on a channel from t on; returns the end of the last.
  Nanos Send(int channel, Nanos t, const std::vector<std::uint8_t>& bytes);
  bool Muted() const { return faults_.silent || (faults_.silent_monitor && mode_ == Mode::kMonitor); }
  // Counts a good frame and applies the frame faults.
  Verdict AdmitFrame(Nanos t, std::uint8_t cmd);
  // A code call by the boot loader or the monitor. True when the caller's
  // program goes on (the code returned), false when another program runs now.
  bool RunCode(Nanos t, std::uint32_t address, bool from_boot_loader);
  Nanos ByteTimeout() const;

 private:
  struct Event {
    Nanos t;
    std::uint64_t seq;
    std::uint64_t generation;  // 0: board event
    std::function<void()> fn;
  };
  void Switch(Nanos t, Mode mode, std::unique_ptr<Program> program);
  bool ApplyRegisterStub(Nanos t, std::uint32_t address);
  void FillOldFirmware();
  // What follows power-up: the lines from `start` on, the power-up registers, the start program.
  void PowerUp(Nanos start);

  BoardOptions options_;
  const VariantSpec* spec_;
  Nanos now_;
  std::mutex mutex_;
  Trace trace_;
  std::vector<std::unique_ptr<Channel>> channels_;
  Memory memory_;
  std::unique_ptr<SerialEeprom> eeprom_;
  Memory::Image power_up_;  // the memories as built, for Reset()
  std::optional<SerialEeprom> eeprom_power_up_;
  BoardFaults faults_;
  Mode mode_ = Mode::kStopped;
  std::unique_ptr<Program> program_;
  std::vector<std::unique_ptr<Program>> retired_;
  std::uint64_t generation_ = 1;
  std::vector<Event> events_;  // a min-heap on (t, seq)
  std::uint64_t seq_ = 0;
  std::uint64_t frames_ = 0;
  int restarts_ = 0;
};

}  // namespace zz::sim
