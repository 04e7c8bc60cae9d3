// SPDX-License-Identifier: GPL-2.0-or-later
#include "link/port/device_backend.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "link/port/low_latency.h"
#include "link/port/termios_format.h"

namespace zz {
namespace {

constexpr const char* kBusyText = "port is busy (in use by another program)";
constexpr const char* kNoHardware = "the device does not answer (no serial port hardware behind it)";

// The group to join for access to `path`: the device's own group where that
// group may read and write it, else dialout (the usual serial-port group).
std::string AccessGroup(const std::string& path) {
  struct stat st{};
  constexpr mode_t kGroupRw = S_IRGRP | S_IWGRP;
  if (::stat(path.c_str(), &st) == 0 && st.st_gid != 0 && (st.st_mode & kGroupRw) == kGroupRw) {
    group g{};
    group* found = nullptr;
    std::vector<char> buf(4096);
    if (getgrgid_r(st.st_gid, &g, buf.data(), buf.size(), &found) == 0 && found != nullptr) return g.gr_name;
  }
  return "dialout";
}

struct OpenErrorText {
  int error;
  const char* text;
};
constexpr OpenErrorText kOpenErrors[] = {
    {ENOENT, "no such device"},
    {EBUSY, kBusyText},
    {ENXIO, kNoHardware},
    {ENODEV, kNoHardware},
    {EIO, kNoHardware},
};

std::string OpenFailure(const std::string& path, int e) {
  if (e == EACCES || e == EPERM) {
    const std::string g = AccessGroup(path);
    return path + ": permission denied; add your user to the " + g + " group: sudo usermod -aG " + g +
           " $USER, then log in again";
  }
  if (e == ENOENT) {
    // A /dev/serial/by-id name whose adapter is gone: say where it points.
    std::vector<char> to(4096);
    const ssize_t n = ::readlink(path.c_str(), to.data(), to.size() - 1);
    if (n > 0) {
      return path + ": no such device (a link to " + std::string(to.data(), static_cast<std::size_t>(n)) +
             ", which does not exist: the adapter unplugged?)";
    }
  }
  for (const OpenErrorText& row : kOpenErrors) {
    if (row.error == e) return path + ": " + row.text;
  }
  return path + ": " + std::strerror(e);
}

// While a wait for input runs, a stop request is looked at this often.
constexpr int kStopCheckMillis = 50;
// Draining the transmitter is looked at this often.
constexpr Micros kDrainPollMicros = 1000;

// Errors after which the device is gone for good: a pseudo-terminal whose
// other side closed (EIO), an adapter unplugged (EIO, ENODEV, ENXIO).
bool GoneError(int e) { return e == EIO || e == ENODEV || e == ENXIO || e == EBADF; }
constexpr short kGoneEvents = POLLHUP | POLLERR | POLLNVAL;

// The driver's serial settings (TIOCGSERIAL, TIOCSSERIAL) as far as the
// low-latency mode goes; every other setting is written back as read.
class SerialFlags final : public LowLatencyAccess {
 public:
  explicit SerialFlags(int fd) : fd_(fd) {}
  int Read(bool& on) override {
    serial_struct s{};
    if (ioctl(fd_, TIOCGSERIAL, &s) != 0) return errno;
    on = (s.flags & kBit) != 0;
    return 0;
  }
  int Write(bool on) override {
    serial_struct s{};
    if (ioctl(fd_, TIOCGSERIAL, &s) != 0) return errno;
    s.flags = on ? (s.flags | kBit) : (s.flags & ~kBit);
    return ioctl(fd_, TIOCSSERIAL, &s) != 0 ? errno : 0;
  }

 private:
  static constexpr int kBit = static_cast<int>(ASYNC_LOW_LATENCY);
  int fd_;
};

class DeviceBackend final : public PortBackend {
 public:
  // Asks the driver for its low-latency mode (the note says how it went).
  DeviceBackend(int fd, Clock& clock) : fd_(fd), clock_(clock) {
    SerialFlags flags(fd_);
    notes_.push_back(low_latency_.Enable(flags));
  }
  ~DeviceBackend() override { Close(); }

  bool Configure(const LineSettings& f) override {
    if (fd_ < 0 || gone_) return true;
    const std::optional<speed_t> speed = SpeedCode(f.baud);
    if (!speed || f.dataBits < 5 || f.dataBits > 8) return true;
    tcflush(fd_, TCIFLUSH);
    early_.clear();
    termios old{};
    if (tcgetattr(fd_, &old) != 0) return Failed(errno);
    termios t = old;
    // Binary mode: no line editing, echo, signals or byte translation, and no
    // software flow control (it would swallow 0x11/0x13 data bytes). Input
    // parity is not checked: bytes arrive whatever their parity bit.
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | INPCK | IGNPAR);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
    t.c_cflag |= CLOCAL | CREAD | DataBitsFlag(f.dataBits);
    if (f.parity != Parity::kNone) t.c_cflag |= PARENB;
    if (f.parity == Parity::kOdd) t.c_cflag |= PARODD;
    // POSIX has no 1.5 stop bits; a receiver takes two as well as 1.5.
    if (f.stopBits != StopBits::kOne) t.c_cflag |= CSTOPB;
    t.c_cc[VSTART] = 0;
    t.c_cc[VSTOP] = 0;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (cfsetispeed(&t, *speed) != 0 || cfsetospeed(&t, *speed) != 0) return true;
    if (tcsetattr(fd_, TCSANOW, &t) != 0 && !TakenApartFromParity(t)) {
      const int e = errno;
      tcsetattr(fd_, TCSANOW, &old);
      return Failed(e);
    }
    return tcflush(fd_, TCIOFLUSH) != 0 && Failed(errno);
  }

  // A pseudo-terminal cannot carry parity: it clears PARENB, and the C
  // library then reports a request that changed nothing else as refused.
  // Speed, size and stop bits read back as asked count as applied.
  bool TakenApartFromParity(const termios& want) const {
    termios now{};
    if (tcgetattr(fd_, &now) != 0) return false;
    constexpr tcflag_t kKept = CSIZE | CSTOPB;
    return cfgetospeed(&now) == cfgetospeed(&want) && (now.c_cflag & kKept) == (want.c_cflag & kKept);
  }

  bool Purge(bool rx, bool tx) override {
    if (fd_ < 0 || gone_) return true;
    const int which = rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH;
    if (rx) early_.clear();
    return (rx || tx) && tcflush(fd_, which) != 0 && Failed(errno);
  }

  bool Write(const std::uint8_t* data, std::size_t count, Micros deadline) override {
    if (fd_ < 0 || gone_) return true;
    std::size_t done = 0;
    while (done < count) {
      const ssize_t n = ::write(fd_, data + done, count - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Failed(errno);
      const Micros left = deadline - clock_.Now();
      if (left <= 0 || clock_.StopRequested()) return true;
      pollfd p{fd_, POLLOUT, 0};
      const int r = ::poll(&p, 1, static_cast<int>(std::min<Micros>((left + 999) / 1000, kStopCheckMillis)));
      if (r > 0 && (p.revents & kGoneEvents) != 0) return Lost();
    }
    // The write completes when the bytes have left: wait for the transmitter
    // to empty, within the same deadline. A driver that cannot tell is taken
    // as having sent them.
    int queued = 0;
    while (ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0) {
      TakeEarlyInput();
      if (clock_.Now() >= deadline) return true;
      if (!clock_.SleepFor(kDrainPollMicros)) return true;
    }
    TakeEarlyInput();
    return gone_;
  }

  std::size_t Read(std::uint8_t* dest, std::size_t count) override {
    if (fd_ < 0 || count == 0) return 0;
    std::size_t taken = 0;
    while (taken < count && !early_.empty()) {
      dest[taken++] = early_.front().value;
      early_.pop_front();
    }
    if (taken == count || gone_) return taken;
    const ssize_t n = ::read(fd_, dest + taken, count - taken);
    if (n < 0 && GoneError(errno)) Lost();
    return taken + (n > 0 ? static_cast<std::size_t>(n) : 0);
  }

  Micros NextArrival() override { return early_.empty() ? -1 : early_.front().at; }

  bool WaitInput(Micros deadline) override {
    if (fd_ < 0) return false;
    if (!early_.empty()) return true;
    // A line that is gone is never looked at again: the wait ends at once.
    if (gone_) return false;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      const Micros left = deadline - clock_.Now();
      int timeout = 0;
      if (!clock_.IsVirtual() && left > 0 && !clock_.StopRequested()) {
        timeout = static_cast<int>(std::min<Micros>((left + 999) / 1000, kStopCheckMillis));
      }
      const int r = ::poll(&p, 1, timeout);
      // A hang-up comes with POLLIN on some drivers: the hang-up decides.
      if (r > 0 && (p.revents & kGoneEvents) != 0) return !Lost();
      if (r > 0 && (p.revents & POLLIN) != 0) return true;
      if (r < 0 && errno != EINTR) return false;
      if (r == 0 && Removed()) return !Lost();
      if (clock_.StopRequested()) return false;
      if (clock_.IsVirtual()) {
        // A device does not follow virtual time: look once more at the deadline.
        clock_.SleepUntil(deadline);
        p.revents = 0;
        if (::poll(&p, 1, 0) > 0 && (p.revents & kGoneEvents) != 0) return !Lost();
        return (p.revents & POLLIN) != 0;
      }
      if (clock_.Now() >= deadline) return false;
    }
  }

  bool SetBreak(bool on) override {
    if (fd_ < 0 || gone_) return true;
    return ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) != 0 && Failed(errno);
  }

  bool Close() override {
    if (fd_ < 0) return true;
    const int fd = fd_;
    // The driver's mode as it was before the open, unless the device is gone.
    SerialFlags flags(fd);
    std::string put_back = gone_ ? low_latency_.Forget() : low_latency_.Restore(flags);
    if (!put_back.empty()) notes_.push_back(std::move(put_back));
    fd_ = -1;
    ioctl(fd, TIOCNXCL);
    return ::close(fd) != 0;
  }

  bool Gone() const override { return gone_; }

  std::vector<std::string> TakeNotes() override { return std::exchange(notes_, {}); }

 private:
  // A failed operation: true ("failed"), the line marked gone when the error
  // says the device is.
  bool Failed(int e) {
    if (GoneError(e)) Lost();
    return true;
  }
  bool Lost() {
    gone_ = true;
    return true;
  }
  // The device node was removed while open (its last name unlinked).
  bool Removed() const {
    struct stat st{};
    return ::fstat(fd_, &st) == 0 && st.st_nlink == 0;
  }

  // Input that came while a write drained, with the time it was seen: the
  // link tells an answer to the frame from a byte that came before the
  // frame could have reached the board.
  struct EarlyByte {
    std::uint8_t value;
    Micros at;
  };
  void TakeEarlyInput() {
    std::uint8_t chunk[256];
    for (;;) {
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0 && GoneError(errno)) Lost();
      if (n <= 0) return;
      const Micros now = clock_.Now();
      for (ssize_t i = 0; i < n; ++i) early_.push_back({chunk[i], now});
    }
  }

  int fd_;
  Clock& clock_;
  bool gone_ = false;
  std::deque<EarlyByte> early_;
  LowLatencyMode low_latency_;
  std::vector<std::string> notes_;
};

}  // namespace

OpenedBackend OpenDeviceBackend(const std::string& path, Clock& clock) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Unexpected(OpenFailure(path, errno));
  if (!isatty(fd)) {
    ::close(fd);
    return Unexpected(path + ": not a serial device");
  }
  // No sharing: another process of ours holding the device makes it busy.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    return Unexpected(path + ": " + (e == EWOULDBLOCK ? std::string(kBusyText) : std::string(std::strerror(e))));
  }
  ioctl(fd, TIOCEXCL);
  return std::make_unique<DeviceBackend>(fd, clock);
}

}  // namespace zz
