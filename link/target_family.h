// SPDX-License-Identifier: GPL-2.0-or-later
// The target side of one CPU family behind one interface: how its boards are
// woken into their boot loader, how their registers are set up, how their
// monitors erase the flash and how the boards are restarted. The variant
// table names each variant's family and the choices between the family's
// boards (which handshake, which erase replies); the family object carries
// out the exchanges.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/flash_mem.h"
#include "link/marlix_io.h"
#include "link/wakeup.h"

namespace zz {

struct VariantProfile;

enum class CpuFamily : std::uint8_t {
  kM68k,   // CPU32 boards, variants 1 to 8
  kS1c33,  // S1C33000 boards, variants 9 and 10
};
inline constexpr std::size_t kCpuFamilyCount = 2;

// How an erase through the monitor ended, by the step that did not succeed.
enum class EraseOutcome {
  kErased,
  kNotErased,     // CmdEraseFlash's status was not "done"
  kSetupNotAcked,  // CmdEraseSetup was not acknowledged (armed erase)
  kEraseNotAcked,  // CmdEraseFlash was not acknowledged (armed erase)
};

class TargetFamily {
 public:
  virtual ~TargetFamily() = default;

  virtual CpuFamily Family() const = 0;
  virtual const char* Name() const = 0;

  // Whether `kind` is one of this family's handshakes.
  virtual bool Wakes(WakeKind kind) const = 0;
  // Whether this family's monitors answer CmdEraseFlash as `replies` says.
  virtual bool Erases(EraseReplies replies) const = 0;

  // Runs the handshake `kind`; true when the boot loader answered a probe or
  // the loader request. `link_baud` becomes 0, or 19200 after a sync at that
  // speed. A handshake of another family sends nothing and gives false.
  bool Wake(MarlixIO& link, WakeKind kind, std::uint32_t& link_baud) const {
    link_baud = 0;
    return WakeBoard(link, kind, link_baud);
  }

  // The longest the handshake `kind` takes on a board that does not answer.
  virtual Micros WakeBound(WakeKind kind) const = 0;
  // A non-waiting read that finds nothing costs at most this: the bound of
  // the handshakes that poll a number of times.
  static constexpr Micros kEmptyReadBound = 10;

  // Whether the connect writes the board's registers through its boot loader.
  virtual bool SetsUpRegisters() const = 0;
  // Whether this family's monitors change their speed on CmdSetBaud before
  // they answer it (the ACK comes at the new speed).
  virtual bool SwitchesBeforeAnswer() const = 0;
  // Writes the fixed start-up registers and the profile, in the board's
  // order; `port_control_first` puts the port control write before them.
  // The results of the single writes are not used; with `stop_when_silent`
  // the writes end at the first one nobody answered (the board has gone).
  virtual void SetUpRegisters(MarlixIO& link, const VariantProfile& profile, bool port_control_first,
                              bool stop_when_silent = false) const = 0;

  // Reads the monitor's answer to a CmdEraseFlash just sent: the erase
  // status of FlashMemT::EraseFlash (0, 78, 65 or -1).
  // `wait` bounds the wait for the status (the first reply of a two-reply
  // monitor is the board's reply time, not the erase).
  virtual int ReadEraseStatus(MarlixIO& link, EraseReplies replies, const EraseWait& wait) const = 0;
  // The longest the replies before the status take (the first ACK of a
  // two-reply monitor) when nothing answers.
  virtual Micros FirstReplyBound(EraseReplies replies) const = 0;
  // The whole erase through the running monitor; `armed` sends CmdEraseSetup
  // first.
  virtual EraseOutcome Erase(MarlixIO& link, FlashMemT& flash, EraseReplies replies, bool armed,
                             const EraseWait& wait) const = 0;

  // Makes the board jump into its firmware at `address`; no reply is awaited.
  void Restart(MarlixIO& link, std::uint32_t address) const { link.RunAt(address); }

 private:
  virtual bool WakeBoard(MarlixIO& link, WakeKind kind, std::uint32_t& link_baud) const = 0;
};

// The entry for `kind` in a family's table of handshakes, or nullptr.
template <class Entry, std::size_t N>
const Entry* FindWakeEntry(const Entry (&table)[N], WakeKind kind) {
  for (const Entry& e : table) {
    if (e.kind == kind) return &e;
  }
  return nullptr;
}

// The one object of each family.
const TargetFamily& FamilyOf(CpuFamily family);
// The family that owns a handshake, and the family whose monitors answer an
// erase that way.
const TargetFamily& FamilyWaking(WakeKind kind);
const TargetFamily& FamilyErasing(EraseReplies replies);

}  // namespace zz
