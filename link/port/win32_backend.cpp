// SPDX-License-Identifier: GPL-2.0-or-later
#include "link/port/win32_backend.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "link/port/port_names.h"

namespace zz {
namespace {

constexpr const char* kBusyText = "port is busy (in use by another program)";

struct OpenErrorText {
  DWORD error;
  const char* text;
};
constexpr OpenErrorText kOpenErrors[] = {
    {ERROR_FILE_NOT_FOUND, "no such device"},
    {ERROR_PATH_NOT_FOUND, "no such device"},
    {ERROR_ACCESS_DENIED, kBusyText},
    {ERROR_SHARING_VIOLATION, kBusyText},
    {ERROR_GEN_FAILURE, "the device does not answer (no serial port hardware behind it)"},
};

}  // namespace

std::string Win32ErrorText(unsigned long e) {
  char buf[256] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, e, 0, buf,
                                 sizeof buf, nullptr);
  std::string text(buf, n);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
  return text.empty() ? "Windows error " + std::to_string(e) : text;
}

namespace {


// Driver queues each way.
constexpr DWORD kQueueBytes = 4096;
// A write may take 10 ms a byte (no constant); the caller's deadline bounds it too.
constexpr DWORD kWriteMillisPerByte = 10;
// A read that waits for input returns after this long without it; the wait
// for input starts another while its deadline lies ahead.
constexpr DWORD kReadSliceMillis = 50;
// An empty read that ends sooner than this is followed by a pause.
constexpr Micros kEmptyReadPauseMicros = 5 * kMicrosPerMilli;
// While a wait runs, a stop request is looked at this often.
constexpr Micros kStopCheckMicros = 50 * kMicrosPerMilli;

// Owns one handle; closing reports failure.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE Release() { return std::exchange(h_, nullptr); }
  bool Close() {
    if (!valid()) return false;
    const bool failed = CloseHandle(h_) == 0;
    h_ = nullptr;
    return failed;
  }

 private:
  HANDLE h_ = nullptr;
};

// The Win32 parity and stop-bit codes are the line settings' own.
static_assert(NOPARITY == 0 && ODDPARITY == 1 && EVENPARITY == 2);
static_assert(ONESTOPBIT == 0 && ONE5STOPBITS == 1 && TWOSTOPBITS == 2);

class Win32Backend final : public PortBackend {
 public:
  Win32Backend(HANDLE device, HANDLE read_event, HANDLE write_event, Clock& clock)
      : device_(device), read_event_(read_event), write_event_(write_event), clock_(clock) {}
  ~Win32Backend() override { Close(); }

  bool Configure(const LineSettings& f) override {
    if (!device_.valid()) return true;
    if (f.baud == 0 || f.dataBits < 5 || f.dataBits > 8) return true;
    PurgeComm(device_.get(), PURGE_RXCLEAR);
    pending_.clear();
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (GetCommState(device_.get(), &dcb) == 0) return true;
    DCB old = dcb;
    dcb.BaudRate = f.baud;
    dcb.fBinary = TRUE;
    // Bytes arrive whatever their parity bit.
    dcb.fParity = FALSE;
    dcb.Parity = static_cast<BYTE>(f.parity);
    dcb.ByteSize = static_cast<BYTE>(f.dataBits);
    dcb.StopBits = static_cast<BYTE>(f.stopBits);
    // No flow control of either kind: a leftover RTS/CTS or XON/XOFF setting
    // stalls writes or swallows 0x11/0x13 data bytes. The XON and XOFF
    // characters stay distinct: some drivers refuse two equal ones.
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    if (SetCommState(device_.get(), &dcb) == 0 && !TakenApartFromParity(dcb)) {
      SetCommState(device_.get(), &old);
      return true;
    }
    return PurgeComm(device_.get(), PURGE_RXCLEAR | PURGE_TXCLEAR) == 0;
  }

  // A line that cannot carry parity (a pseudo-terminal behind wine) refuses
  // a request that changes little but the parity. Speed, size and stop bits
  // read back as asked count as applied.
  bool TakenApartFromParity(const DCB& want) const {
    DCB now{};
    now.DCBlength = sizeof now;
    if (GetCommState(device_.get(), &now) == 0) return false;
    return now.BaudRate == want.BaudRate && now.ByteSize == want.ByteSize && now.StopBits == want.StopBits;
  }

  bool Purge(bool rx, bool tx) override {
    if (!device_.valid()) return true;
    if (!rx && !tx) return false;
    if (rx) pending_.clear();
    const DWORD flags = (rx ? PURGE_RXCLEAR : 0u) | (tx ? PURGE_TXCLEAR : 0u);
    return PurgeComm(device_.get(), flags) == 0;
  }

  bool Write(const std::uint8_t* data, std::size_t count, Micros deadline) override {
    if (!device_.valid()) return true;
    if (count == 0) return false;
    OVERLAPPED ov{};
    ov.hEvent = write_event_.get();
    ResetEvent(ov.hEvent);
    DWORD done = 0;
    if (WriteFile(device_.get(), data, static_cast<DWORD>(count), &done, &ov) == 0) {
      if (GetLastError() != ERROR_IO_PENDING) return true;
      if (!Finish(ov, done, deadline)) return true;
    }
    return done != count;
  }

  std::size_t Read(std::uint8_t* dest, std::size_t count) override {
    if (!device_.valid() || count == 0) return 0;
    std::size_t n = TakePending(dest, count);
    if (n == count) return n;
    // Only what the driver holds now: a read of more would wait.
    const DWORD waiting = InputWaiting();
    if (waiting == 0) return n;
    std::vector<std::uint8_t> buf(std::min<std::size_t>(count - n, waiting));
    OVERLAPPED ov{};
    ov.hEvent = read_event_.get();
    ResetEvent(ov.hEvent);
    DWORD got = 0;
    if (ReadFile(device_.get(), buf.data(), static_cast<DWORD>(buf.size()), &got, &ov) == 0) {
      if (GetLastError() != ERROR_IO_PENDING) return n;
      Finish(ov, got, clock_.Now() + kStopCheckMicros);
    }
    std::copy(buf.begin(), buf.begin() + got, dest + n);
    return n + got;
  }

  bool WaitInput(Micros deadline) override {
    if (!device_.valid()) return false;
    if (!pending_.empty() || InputWaiting() > 0) return true;
    if (clock_.IsVirtual()) {
      // A device does not follow virtual time: look once more at the deadline.
      clock_.SleepUntil(deadline);
      return InputWaiting() > 0;
    }
    // A one-byte read that ends at the first byte or after a slice; the byte
    // it takes is kept for the next Read.
    while (!clock_.StopRequested() && clock_.Now() < deadline) {
      std::uint8_t byte = 0;
      OVERLAPPED ov{};
      ov.hEvent = read_event_.get();
      ResetEvent(ov.hEvent);
      DWORD got = 0;
      const Micros started = clock_.Now();
      if (ReadFile(device_.get(), &byte, 1, &got, &ov) == 0) {
        if (GetLastError() != ERROR_IO_PENDING) return false;
        Finish(ov, got, deadline);
      }
      if (got == 1) {
        pending_.push_back(byte);
        return true;
      }
      // A driver that ends an empty read at once instead of after the slice
      // is asked again only after a pause: the wait never spins.
      if (clock_.Now() - started < kEmptyReadPauseMicros) {
        clock_.SleepUntil(std::min(deadline, started + kEmptyReadPauseMicros));
      }
    }
    return false;
  }

  bool SetBreak(bool on) override {
    if (!device_.valid()) return true;
    return (on ? SetCommBreak(device_.get()) : ClearCommBreak(device_.get())) == 0;
  }

  bool Close() override {
    if (!device_.valid()) return true;
    pending_.clear();
    bool failed = device_.Close();
    failed = read_event_.Close() || failed;
    failed = write_event_.Close() || failed;
    return failed;
  }

 private:
  DWORD InputWaiting() const {
    COMSTAT stat{};
    DWORD errors = 0;
    if (ClearCommError(device_.get(), &errors, &stat) == 0) return 0;
    return stat.cbInQue;
  }

  std::size_t TakePending(std::uint8_t* dest, std::size_t count) {
    const std::size_t n = std::min(count, pending_.size());
    std::copy_n(pending_.begin(), n, dest);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }

  // Waits for a pending operation until it completes, the deadline passes or
  // a stop is requested; an operation still pending then is cancelled.
  // Returns true when it completed successfully; `done` is the byte count
  // it reached either way.
  bool Finish(OVERLAPPED& ov, DWORD& done, Micros deadline) {
    for (;;) {
      const Micros left = deadline - clock_.Now();
      const Micros slice = std::clamp<Micros>(left, 0, kStopCheckMicros);
      const DWORD millis = static_cast<DWORD>((slice + kMicrosPerMilli - 1) / kMicrosPerMilli);
      if (WaitForSingleObject(ov.hEvent, millis) == WAIT_OBJECT_0) break;
      if (left <= 0 || clock_.StopRequested()) {
        CancelIo(device_.get());
        break;
      }
    }
    // After a cancel this waits for the driver to let go of the buffer.
    return GetOverlappedResult(device_.get(), &ov, &done, TRUE) != 0;
  }

  Handle device_;
  Handle read_event_;
  Handle write_event_;
  Clock& clock_;
  std::deque<std::uint8_t> pending_;  // taken by a wait for input, not yet read
};

}  // namespace

std::string Win32OpenFailure(const std::string& name, unsigned long error) {
  for (const OpenErrorText& row : kOpenErrors) {
    if (row.error == error) return name + ": " + row.text;
  }
  return name + ": " + Win32ErrorText(error);
}

std::string Win32DevicePath(const std::string& name) {
  const int com = ComNumber(name);
  return com > 0 ? "\\\\.\\COM" + std::to_string(com) : name;
}

OpenedBackend OpenWin32Backend(const std::string& name, Clock& clock) {
  Handle read_event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  Handle write_event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!read_event.valid() || !write_event.valid()) return Unexpected(name + ": " + Win32ErrorText(GetLastError()));
  // Exclusive: no sharing, so a port another program holds is refused.
  Handle device(CreateFileA(Win32DevicePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr));
  if (!device.valid()) return Unexpected(Win32OpenFailure(name, GetLastError()));
  if (GetFileType(device.get()) != FILE_TYPE_CHAR) return Unexpected(name + ": not a serial device");
  SetupComm(device.get(), kQueueBytes, kQueueBytes);
  // A read returns at the first byte, or after a slice without one; a read
  // never waits without an end (under some emulations such a read hangs).
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = MAXDWORD;
  t.ReadTotalTimeoutMultiplier = MAXDWORD;
  t.ReadTotalTimeoutConstant = kReadSliceMillis;
  t.WriteTotalTimeoutMultiplier = kWriteMillisPerByte;
  t.WriteTotalTimeoutConstant = 0;
  if (SetCommTimeouts(device.get(), &t) == 0) {
    return Unexpected(name + ": not a serial device (" + Win32ErrorText(GetLastError()) + ")");
  }
  return std::make_unique<Win32Backend>(device.Release(), read_event.Release(), write_event.Release(), clock);
}

}  // namespace zz
