// SPDX-License-Identifier: GPL-2.0-or-later
// A pseudo-terminal whose far end never answers: a silent board.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace zz::testing {

class SilentLine {
 public:
  SilentLine() : master_(::posix_openpt(O_RDWR | O_NOCTTY)) {
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) slave_ = ::ptsname(master_);
  }
  ~SilentLine() {
    if (master_ >= 0) ::close(master_);
  }
  SilentLine(const SilentLine&) = delete;
  SilentLine& operator=(const SilentLine&) = delete;
  const std::string& Slave() const { return slave_; }

 private:
  int master_;
  std::string slave_;
};

}  // namespace zz::testing
