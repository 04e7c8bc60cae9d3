// zozuze-cli load: one complete load run on a terminal.
#pragma once

#include <cstdio>
#include <string>

namespace zz::cli {

struct LoadOptions {
  std::string port = "COM1";
  int variant = 9;
  std::string rom = "mx.rom";
  bool restart = false;
  bool json = false;
  std::string trace;
  std::string port_map;
  bool fast = false;       // simulated boards only: the virtual clock
  std::string sim_flash;   // simulated boards only: the flash afterwards, as S-records
};

// Runs the load; returns the exit status (exit_codes.h).
int RunLoad(const LoadOptions& options, std::FILE* out, std::FILE* err);

}  // namespace zz::cli
