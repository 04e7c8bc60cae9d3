// The monitor images A and B as code: every reply comes from the assembled
// monitor running on the CPU simulator of the board.
#include <gtest/gtest.h>

#include "tests/images/cpu_board.h"

namespace zz::sim::testing {
namespace {

TEST(CpuMonitor, AnswersTheProbeAndReadsMemory) {
  CpuBoard h(9);
  EXPECT_EQ(h.Exchange(kProbe), kAck);
  EXPECT_EQ(h.Exchange(Frame(0x80, Addr(0x800, {4}))),
            (Bytes{0x02, 0x00, 0x92, 0x04, 0x04, 0x6C, 0x40, 0xA0, 0xE6, 0x03}));
  EXPECT_TRUE(h.Cpu().Fault().empty());
}

}  // namespace
}  // namespace zz::sim::testing
