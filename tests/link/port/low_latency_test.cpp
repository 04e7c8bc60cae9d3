// SPDX-License-Identifier: GPL-2.0-or-later
// The low-latency mode's set-and-put-back over a driver that keeps one flag
// and refuses what a case says.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "link/port/low_latency.h"

namespace zz {
namespace {

struct Driver final : LowLatencyAccess {
  bool on = false;
  int read_error = 0;
  int write_error = 0;
  bool ignores = false;     // takes the request and changes nothing
  std::vector<bool> asked;  // every write asked for

  int Read(bool& value) override {
    if (read_error != 0) return read_error;
    value = on;
    return 0;
  }
  int Write(bool value) override {
    asked.push_back(value);
    if (write_error != 0) return write_error;
    if (!ignores) on = value;
    return 0;
  }
};

struct Case {
  const char* what;
  bool on;
  int read_error;
  int write_error;
  bool ignores;
  const char* enable_note;     // a part of Enable's line
  std::vector<bool> asked;     // every write, the close's included
  const char* restore_note;    // a part of Restore's line; "" for none
  bool on_after;               // the driver's mode after the close
};

TEST(LowLatencyMode, SetWhereAllowedAndPutBackAtClose) {
  const Case cases[] = {
      {"off, allowed", false, 0, 0, false, "on (was off; put back at close)", {true, false}, "put back to off", false},
      {"already on", true, 0, 0, false, "already on", {}, "", true},
      {"no serial settings (a pseudo-terminal)", false, ENOTTY, 0, false, "not available", {}, "", false},
      {"refused", false, 0, EPERM, false, "the driver refuses it", {true}, "", false},
      {"ignored", false, 0, 0, true, "the driver ignores it", {true}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Driver d;
    d.on = c.on;
    d.read_error = c.read_error;
    d.write_error = c.write_error;
    d.ignores = c.ignores;
    LowLatencyMode mode;
    const std::string enabled = mode.Enable(d);
    EXPECT_NE(enabled.find("ASYNC_LOW_LATENCY"), std::string::npos) << enabled;
    EXPECT_NE(enabled.find(c.enable_note), std::string::npos) << enabled;
    if (c.read_error != 0 || c.write_error != 0) {
      const int e = c.read_error != 0 ? c.read_error : c.write_error;
      EXPECT_NE(enabled.find(std::strerror(e)), std::string::npos) << enabled;
    }
    const std::string restored = mode.Restore(d);
    if (*c.restore_note == '\0') {
      EXPECT_EQ(restored, "");
    } else {
      EXPECT_NE(restored.find(c.restore_note), std::string::npos) << restored;
    }
    EXPECT_EQ(d.asked, c.asked);
    EXPECT_EQ(d.on, c.on_after);
    // A second close puts nothing back again.
    EXPECT_EQ(mode.Restore(d), "");
    EXPECT_EQ(d.asked, c.asked);
  }
}

TEST(LowLatencyMode, APutBackTheDriverRefusesIsNotedAndAGoneDeviceIsLeftAlone) {
  Driver d;
  LowLatencyMode mode;
  mode.Enable(d);
  ASSERT_TRUE(d.on);
  d.write_error = EIO;
  const std::string refused = mode.Restore(d);
  EXPECT_NE(refused.find("not put back to off"), std::string::npos) << refused;
  EXPECT_NE(refused.find(std::strerror(EIO)), std::string::npos) << refused;

  Driver gone;
  LowLatencyMode other;
  other.Enable(gone);
  const std::string forgot = other.Forget();
  EXPECT_NE(forgot.find("the port went away"), std::string::npos) << forgot;
  EXPECT_EQ(gone.asked, std::vector<bool>{true});
  EXPECT_EQ(other.Restore(gone), "");
}

}  // namespace
}  // namespace zz
