// SPDX-License-Identifier: GPL-2.0-or-later
// What the device backend says when a device cannot be opened.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "link/port/clock.h"
#include "link/port/device_backend.h"

namespace zz {
namespace {

// The unprivileged user a root test drops to (nobody).
constexpr uid_t kNobody = 65534;

std::string OpenError(const std::string& path) {
  RealClock clock;
  const OpenedBackend backend = OpenDeviceBackend(path, clock);
  return backend ? "(opened)" : backend.error();
}

TEST(DeviceOpenErrors, MissingAndDeadDevices) {
  EXPECT_EQ(OpenError("/dev/zz-no-such-device"), "/dev/zz-no-such-device: no such device");

  // A pseudo-terminal that was never unlocked refuses to open (EIO), like a
  // serial device node without its hardware.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  const char* slave = ptsname(master);
  ASSERT_NE(slave, nullptr);
  const std::string path = slave;
  EXPECT_EQ(OpenError(path), path + ": the device does not answer (no serial port hardware behind it)");
  close(master);
}

// Runs OpenError(path) as an unprivileged user in a child process. Returns
// false with `why` when the privileges cannot be dropped here.
bool OpenErrorUnprivileged(const std::string& path, std::string& result, std::string& why) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) {
    why = "pipe failed";
    return false;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    why = "fork failed";
    return false;
  }
  if (pid == 0) {
    close(pipe_fds[0]);
    std::string text;
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
      text = std::string("!") + std::strerror(errno);
    } else {
      text = OpenError(path);
    }
    const ssize_t n = write(pipe_fds[1], text.data(), text.size());
    _exit(n == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  close(pipe_fds[1]);
  result.clear();
  char buf[512];
  for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) result.append(buf, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!result.empty() && result[0] == '!') {
    why = "cannot drop root privileges to uid " + std::to_string(kNobody) + ": " + result.substr(1);
    return false;
  }
  return true;
}

TEST(DeviceOpenErrors, PermissionDeniedSaysHowToGetAccess) {
  int master = -1;
  int slave = -1;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  const std::string path = name;
  ASSERT_EQ(chmod(name, 0), 0);

  std::string error;
  std::string why;
  bool ran = true;
  if (geteuid() == 0) {
    // Root passes every permission check: ask as an unprivileged user.
    ran = OpenErrorUnprivileged(path, error, why);
  } else {
    error = OpenError(path);
  }
  close(slave);
  close(master);
  if (!ran) GTEST_SKIP() << why;
  EXPECT_EQ(error, path + ": permission denied; add your user to the dialout group: "
                          "sudo usermod -aG dialout $USER, then log in again");
}

}  // namespace
}  // namespace zz
