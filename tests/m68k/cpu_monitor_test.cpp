#include <gtest/gtest.h>

#include "tests/m68k/cpu_host.h"

namespace zz::sim::testing {
namespace {

const Bytes kProbe{0x05, 0x0A, 0x14, 0x28};

TEST(CpuMonitor, AnswersTheProbe) {
  CpuHost h(2);
  EXPECT_EQ(h.Exchange(kProbe), Bytes{0x06});
  EXPECT_FALSE(h.Cpu().Halted()) << h.Cpu().HaltReason() << h.B().GetTrace().Dump(50) << std::hex << h.B().Mem().Peek32(0x490000);
  EXPECT_EQ(h.Exchange(Frame(0x89)), (Bytes{0x02, 0x00, 0x92, 0x00, 0x92, 0x03}));
}

}  // namespace
}  // namespace zz::sim::testing
