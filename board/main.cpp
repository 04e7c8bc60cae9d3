// SPDX-License-Identifier: GPL-2.0-or-later
// zozuze-board: a simulated board served in real time on a pseudo-terminal or
// as a network serial port, for trying the loader without hardware.
#include <CLI/CLI.hpp>

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "board/board_line.h"
#include "board/pty_server.h"
#include "board/rfc2217_server.h"
#include "link/port/clock.h"
#include "sim/fault_spec.h"
#include "zz_version.h"

namespace {

// The exit statuses tell a calling script which stage refused. 2 covers the command line,
// including a --flash-out file that cannot be opened. 3 covers a fault set that does not parse or
// that the board does not accept. 1 covers what fails after that. The help text of --faults names
// exit 3, so the two must change together.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitBadArguments = 2;
constexpr int kExitBadFaults = 3;

// Returns the status as well as printing, so that a caller can leave with it at once or, as after
// serving, keep it and carry on.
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
  // 900 s by default, held as a double because fractions down to 0.1 are accepted.
  double idle_seconds =
      static_cast<double>(zz::board::Rfc2217Server::kDefaultIdleTimeout) / static_cast<double>(zz::kMicrosPerSecond);
  app.add_option("--idle-timeout", idle_seconds,
                 "with --listen: a client that sends nothing for this many seconds is told so and disconnected, "
                 "so that the next can be served (longer than a load's longest silence, the wait for an erase)")
      ->check(CLI::Range(0.1, 86400.0))
      ->capture_default_str();
  int usb_latency_ms = 0;
  app.add_option("--usb-latency", usb_latency_ms,
                 "the host's end is a USB serial adapter with this latency timer (ms, 0 to 255; 0: none): what the "
                 "board sends is held in the adapter until 62 bytes (a 64-byte USB packet) have come or the timer "
                 "has run out since the first of them")
      ->check(CLI::Range(0, 255))
      ->capture_default_str();
  app.add_option("--flash-out", flash_out, "at the end, write the board's flash as S-records to FILE");
  std::string faults;
  // The option is kept so that its count can later tell a --faults that was given from one left
  // out.
  auto* faults_opt = app.add_option("--faults", faults,
                 "faults of the board, items separated by commas: line noise flip=R, drop=R, double=R, insert=R, "
                 "burst=R (chances per character), burst-len=N, dir=to-board|to-host|both, "
                 "from=start|boot|monitor|N, seed=N; weak=ADDR (a flash byte that takes only its second program), "
                 "fade=ADDR (a flash byte that loses a bit after every program), "
                 "silent-monitor, slow-erase=F (a bad set: exit 3)");
  try {
    // CLI::Success derives from CLI::ParseError, so its handler has to come first: --help and
    // --version then end with 0 and not as bad arguments.
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Prints the message; the library's own error code is dropped in favour of 2.
    app.exit(e);
    return kExitBadArguments;
  }
  if (!pty && listen.empty()) {
    std::fprintf(stderr, "zozuze-board: say how to serve the board: --pty or --listen HOST:PORT\n");
    return kExitBadArguments;
  }

  // Starts as a valid default spec, so that a run without --faults passes the check below and goes
  // through the same ApplyFaultSpec call.
  zz::Expected<zz::sim::FaultSpec> fault_spec = zz::sim::FaultSpec{};
  if (faults_opt->count() > 0) fault_spec = zz::sim::ParseFaultSpec(faults);
  if (!fault_spec) {
    std::fprintf(stderr, "zozuze-board: --faults: %s\n", fault_spec.error().c_str());
    return kExitBadFaults;
  }

  // The flash is written at the end: a file that cannot be written is refused now.
  if (!flash_out.empty() && !std::ofstream(flash_out, std::ios::app)) {
    std::fprintf(stderr, "zozuze-board: --flash-out %s cannot be written\n", flash_out.c_str());
    return kExitBadArguments;
  }

  // The stop signals arrive on a descriptor the serving loop waits on.
  sigset_t stops;
  // Blocking has to come before serving: an unblocked signal would end the process by its default
  // action, with no flash written. Threads started later, such as the terminal gate's watcher,
  // inherit this mask.
  sigemptyset(&stops);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
  sigprocmask(SIG_BLOCK, &stops, nullptr);
  signal(SIGPIPE, SIG_IGN);
  const int stop_fd = signalfd(-1, &stops, SFD_CLOEXEC);
  if (stop_fd < 0) return Fail("cannot watch for signals");

  // Exactly one of the two is set from here on, and the code below tests the pointers to tell
  // which.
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
    // Clock time is in whole microseconds: 0.5 s becomes 500000.
    net_server->SetIdleTimeout(static_cast<zz::Micros>(idle_seconds * zz::kMicrosPerSecond));
  }
  const std::string where = pty_server ? pty_server->Path() : net_server->Address();
  zz::Clock& clock = zz::SystemClock();
  // A pseudo-terminal carries no parity bit.
  zz::board::BoardLine line(variant, clock,
                            pty_server ? zz::board::BoardLine::LineParity::kNotCarried : zz::board::BoardLine::LineParity::kCarried);
  line.SetUsbLatency(usb_latency_ms * zz::kMicrosPerMilli);
  {
    // The faults go to the board directly and not through BoardLine, so its lock is taken here.
    // The block ends before serving because BoardLine works on the board under the same lock.
    std::lock_guard<std::mutex> lock(line.GetBoard().Mutex());
    // A spec that parsed can still be refused here. That happens before the address is printed, so
    // nobody is sent to a board without the faults asked for.
    if (const zz::Status applied = zz::sim::ApplyFaultSpec(*fault_spec, line.GetBoard()); !applied) {
      std::fprintf(stderr, "zozuze-board: --faults: %s\n", applied.error().c_str());
      return kExitBadFaults;
    }
  }
  std::printf("%s\n", where.c_str());
  // Standard output into a pipe is buffered in full, and Serve returns only at the end: without
  // the flush a script would wait for the address in vain.
  std::fflush(stdout);
  std::fprintf(stderr, "zozuze-board: variant %d board on %s%s\n", variant, pty_server ? "" : "rfc2217://",
               where.c_str());
  if (usb_latency_ms > 0) {
    std::fprintf(stderr, "zozuze-board: answers through a USB adapter with a %d ms latency timer\n", usb_latency_ms);
  }
  if (net_server) {
    std::fprintf(stderr, "zozuze-board: one client at a time; one that sends nothing for %g s is let go\n",
                 idle_seconds);
  }

  int code = kExitOk;
  // Blocks until a stop signal or a failure. A failure only sets the code, so the flash is still
  // written below.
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
