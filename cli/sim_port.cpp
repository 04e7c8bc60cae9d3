// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/sim_port.h"

#include "sim/board.h"
#include "sim/flash_file.h"
#include "sim/sim_backend.h"
#include "sim/sim_boards.h"

namespace zz::cli {
namespace {

// Finds the simulated board behind a port name and lets the command line save its flash to a file.
// AttachSimulatedPort looks the board up, checks that it is served here, and hands it to a
// BoardPort, which shares ownership and so keeps the board alive.
class BoardPort final : public SimulatedPort {
 public:
  explicit BoardPort(std::shared_ptr<sim::Board> board) : board_(std::move(board)) {}
  Status WriteFlash(const std::string& path) override {
    // Held for the whole write, so others that take this mutex cannot change the flash midway.
    std::lock_guard<std::mutex> lock(board_->Mutex());
    return sim::WriteBoardFlash(*board_, path);
  }

 private:
  std::shared_ptr<sim::Board> board_;
};

}  // namespace

Expected<std::unique_ptr<SimulatedPort>> AttachSimulatedPort(const std::string& name, Clock& clock) {
  Expected<std::shared_ptr<sim::Board>> found = sim::SimBoard(name, clock);
  if (!found) return Unexpected(found.error());
  std::shared_ptr<sim::Board> board = std::move(*found);
  if (const Status here = sim::BoardServedHere(name, board->GetFamily()); !here) return Unexpected(here.error());
  return std::unique_ptr<SimulatedPort>(std::make_unique<BoardPort>(std::move(board)));
}

}  // namespace zz::cli
