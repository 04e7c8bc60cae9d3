// SPDX-License-Identifier: GPL-2.0-or-later
// zozuze-cli load, verify and read: one load run (or its connect stage and a
// look at the flash) on a terminal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zz::cli {

enum class BoardJob {
  kLoad,    // connect, monitor, erase, upload, verify
  kVerify,  // connect, monitor, compare the flash with the ROM; nothing written
  kRead,    // connect, monitor, the flash as S-records into a file
};

struct LoadOptions {
  BoardJob job = BoardJob::kLoad;
  // One port, or several loaded at once (each on its own thread, the ROM
  // read once); none: COM1.
  std::vector<std::string> ports;
  int variant = 9;
  bool variant_given = false;  // --variant on the command line (a sim:N port must agree)
  std::string rom = "mx.rom";
  bool allow_missing_end = false;  // load a ROM without an end record knowingly
  bool restart = false;
  bool verify = true;      // load: verify the flash after the upload
  bool stream = false;     // load: stream each ROM range (S1C33 boards)
  bool compress = false;   // load: pack each ROM range (the images with CmdStreamPacked)
  bool erase_touched = false;  // load: erase only the sectors the ROM touches
  bool skip_same = false;      // load: ... and leave those that hold their part of the ROM already
  bool json = false;
  std::string trace;
  std::string port_map;
  bool fast = false;       // simulated boards only: the virtual clock
  std::string sim_flash;   // simulated boards only: the flash afterwards, as S-records
  std::uint32_t from = 0;  // read: the first address
  std::uint32_t to = 0;    // read: the last address (inclusive)
  std::string output;      // read: the S-record file written ("-": standard output)
  bool force = false;      // read: -o may overwrite an existing file
  bool keep_monitor = false;  // read, verify: leave the monitor running instead of restarting the board
  std::string record;      // load, verify: the record database ("": none)
  std::string version;     // the program's, for the record
};

// Runs the job; returns the exit status (exit_codes.h).
int RunLoad(const LoadOptions& options, std::FILE* out, std::FILE* err);

}  // namespace zz::cli
