// SPDX-License-Identifier: GPL-2.0-or-later
// zozuze-board: a simulated board served in real time on a pseudo-terminal or
// as a network serial port, for trying the loader without hardware.
#include <CLI/CLI.hpp>

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "board/board_line.h"
#include "board/pty_server.h"
#include "board/rfc2217_server.h"
#include "link/port/clock.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitBadArguments = 2;

int Fail(const std::string& text) {
  std::fprintf(stderr, "zozuze-board: %s\n", text.c_str());
  return kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"ZO_Zuze simulated board: the board of a variant (its boot loader, and the downloaded monitor on an\n"
               "emulated CPU) served in real time until SIGINT or SIGTERM, on a pseudo-terminal or as an RFC 2217\n"
               "network serial port (one client at a time). The board keeps its state across connections."};
  int variant = 9;
  bool pty = false;
  std::string flash_out;
  app.set_version_flag("--version", std::string("zozuze-board ") + ZZ_VERSION);
  app.add_option("--variant", variant, "board variant")->check(CLI::Range(1, 10))->capture_default_str();
  std::string listen;
  auto* pty_opt = app.add_flag("--pty", pty, "serve on a new pseudo-terminal; its path is the first line of standard output");
  app.add_option("--listen", listen,
                 "serve as an RFC 2217 server on HOST:PORT, or PORT on the loopback address (0: a free port); "
                 "HOST:PORT is the first line of standard output")
      ->excludes(pty_opt);
  app.add_option("--flash-out", flash_out, "at the end, write the board's flash as S-records to FILE");
  std::optional<std::uint32_t> weak_cell;
  app.add_option("--weak-cell", weak_cell,
                 "fault: the flash byte at chip offset OFFSET loses bit 0 soon after every programming (a board "
                 "whose flash fails the loader's verify)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitBadArguments;
  }
  if (!pty && listen.empty()) {
    std::fprintf(stderr, "zozuze-board: say how to serve the board: --pty or --listen HOST:PORT\n");
    return kExitBadArguments;
  }

  // The flash is written at the end: a file that cannot be written is refused now.
  if (!flash_out.empty() && !std::ofstream(flash_out, std::ios::app)) {
    std::fprintf(stderr, "zozuze-board: --flash-out %s cannot be written\n", flash_out.c_str());
    return kExitBadArguments;
  }

  // The stop signals arrive on a descriptor the serving loop waits on.
  sigset_t stops;
  sigemptyset(&stops);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
  sigprocmask(SIG_BLOCK, &stops, nullptr);
  signal(SIGPIPE, SIG_IGN);
  const int stop_fd = signalfd(-1, &stops, SFD_CLOEXEC);
  if (stop_fd < 0) return Fail("cannot watch for signals");

  std::unique_ptr<zz::board::PtyServer> pty_server;
  std::unique_ptr<zz::board::Rfc2217Server> net_server;
  if (pty) {
    auto made = zz::board::PtyServer::Create();
    if (!made) return Fail(made.error());
    pty_server = std::move(*made);
  } else {
    auto made = zz::board::Rfc2217Server::Listen(listen);
    if (!made) return Fail(made.error());
    net_server = std::move(*made);
  }
  const std::string where = pty_server ? pty_server->Path() : net_server->Address();
  zz::Clock& clock = zz::SystemClock();
  // A pseudo-terminal carries no parity bit.
  zz::board::BoardLine line(variant, clock,
                            pty_server ? zz::board::BoardLine::LineParity::kNotCarried : zz::board::BoardLine::LineParity::kCarried);
  if (weak_cell) line.GetBoard().Flash().SetWeakCell(zz::sim::WeakCell{*weak_cell});
  std::printf("%s\n", where.c_str());
  std::fflush(stdout);
  std::fprintf(stderr, "zozuze-board: variant %d board on %s%s\n", variant, pty_server ? "" : "rfc2217://",
               where.c_str());

  int code = kExitOk;
  const zz::Status served = pty_server ? pty_server->Serve(line, clock, stop_fd) : net_server->Serve(line, clock, stop_fd);
  if (!served) code = Fail(served.error());
  if (!flash_out.empty()) {
    if (const zz::Status written = line.WriteFlash(flash_out); !written) {
      code = Fail("--flash-out " + flash_out + ": " + written.error());
    } else {
      std::fprintf(stderr, "zozuze-board: flash written to %s\n", flash_out.c_str());
    }
  }
  ::close(stop_fd);
  return code;
}
