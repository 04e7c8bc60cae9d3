#include "cli/sim_port.h"

#include <cstdlib>

#include "sim/board.h"
#include "sim/flash_file.h"
#include "sim/sim_backend.h"
#include "sim/variants.h"
#ifdef ZZ_HAVE_CPU_68K
#include "sim/m68k/cpu_monitor.h"
#endif

namespace zz::cli {
namespace {

class BoardPort final : public SimulatedPort {
 public:
  explicit BoardPort(std::shared_ptr<sim::Board> board) : board_(std::move(board)) {}
  bool WriteFlash(const std::string& path, std::string& error) override {
    std::lock_guard<std::mutex> lock(board_->Mutex());
    // A program or erase the chip is still running behind the last answer
    // (a page program after its ACK) ends before the flash is written out.
    const sim::Nanos busy = board_->Mem().Flash()->BusyUntil();
    if (busy > board_->Now()) board_->AdvanceTo(busy);
    board_->Flash();
    return sim::WriteFlashSrec(board_->Mem(), path, /*skipErased=*/true, error);
  }

 private:
  std::shared_ptr<sim::Board> board_;
};

}  // namespace

std::unique_ptr<SimulatedPort> AttachSimulatedPort(const std::string& name, Clock& clock, std::string& error) {
  const std::string number = name.substr(4);
  char* end = nullptr;
  const long variant = std::strtol(number.c_str(), &end, 10);
  if (number.empty() || *end != '\0' || sim::FindVariant(static_cast<int>(variant)) == nullptr) {
    error = "no simulated board \"" + name + "\" (use sim:1 .. sim:10)";
    return nullptr;
  }
  sim::BoardOptions options;
  options.variant = static_cast<int>(variant);
  options.cpuMonitor = true;  // S1C33 boards run the downloaded monitor image itself
#ifdef ZZ_HAVE_CPU_68K
  // 68k boards run the downloaded monitor image on their emulated CPU.
  if (sim::FindVariant(options.variant)->family == sim::Family::k68k) options.monitor = sim::CpuMonitorMaker();
#endif
  auto board = std::make_shared<sim::Board>(options, sim::FromMicros(clock.Now()));
  sim::RegisterSimBackend();
  sim::AttachBoard(name, board);
  return std::make_unique<BoardPort>(std::move(board));
}

}  // namespace zz::cli
