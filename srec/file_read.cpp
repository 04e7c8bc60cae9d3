// SPDX-License-Identifier: GPL-2.0-or-later
#include "srec/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

#include <vector>
#include <cerrno>
#include <cstring>

namespace zz {
namespace {

#ifdef _WIN32
// Windows has no poll: a file is read at once, and standard input in binary
// mode with reads that wait (the stop is asked between them).
constexpr int kOpenFlags = O_RDONLY | O_BINARY;
// Reads a path or standard input to its end into memory and, on request, builds an image from the
// text. A few platform functions hide how opening, waiting and reading differ, so ReadWholeFile
// needs one loop only. Each pass asks stop, waits for input and reads a chunk; a failure returns
// early with a status and message, and the Fd guard closes an owned descriptor on those paths too.
int OpenFile(const std::string& path) { return ::_open(path.c_str(), kOpenFlags); }
int StandardInput() {
  ::_setmode(0, O_BINARY);
  return 0;
}
bool WaitReadable(int) { return true; }
int ReadSome(int fd, char* buf, std::size_t n) { return ::_read(fd, buf, static_cast<unsigned>(n)); }
void CloseFile(int fd) { ::_close(fd); }
#else
// Non-blocking open: opening a FIFO would otherwise wait for a writer.
int OpenFile(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }
int StandardInput() { return STDIN_FILENO; }
// Waits a slice for input; false when none came (or the wait was cut short).
bool WaitReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  // A timeout gives 0 and leaves errno alone, an error gives -1 and sets it; both become false,
  // and the caller tells them apart by errno. A hangup counts as ready, so the read that follows
  // can report end of file.
  return ::poll(&p, 1, kReadSliceMillis) > 0;
}
ssize_t ReadSome(int fd, char* buf, std::size_t n) { return ::read(fd, buf, n); }
void CloseFile(int fd) { ::close(fd); }
#endif

// Closes a descriptor this reader opened (never standard input).
class Fd {
 public:
  explicit Fd(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~Fd() {
    if (owned_ && fd_ >= 0) CloseFile(fd_);
  }
  // A copy would close the same descriptor a second time.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
  bool owned_;
};

SrecFileText Failure(SrecReadStatus status, std::string error) { return {status, std::move(error), {}}; }

}  // namespace

std::string SrecFileName(const std::string& path) { return path == "-" ? "standard input" : path; }

SrecFileText ReadWholeFile(const std::string& path, const StopCheck& stop) {
  const std::string name = SrecFileName(path);
  const bool standard_input = path == "-";
  const Fd fd(standard_input ? StandardInput() : OpenFile(path), !standard_input);
  if (fd.get() < 0) return Failure(SrecReadStatus::kCannotOpen, name + ": cannot be opened: " + std::strerror(errno));
  struct stat st {};
  // On POSIX systems a directory can be opened for reading, so it is caught here. If fstat itself
  // fails, the read loop decides.
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return Failure(SrecReadStatus::kIsDirectory, name + ": is a directory, not an S-record file");
  }
  SrecFileText result;
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    if (stop && stop()) return Failure(SrecReadStatus::kStopped, name + ": reading stopped");
    // Cleared because a timeout does not touch errno: a value left from an earlier call would look
    // like a failed wait.
    errno = 0;
    if (!WaitReadable(fd.get())) {
      if (errno != 0 && errno != EINTR) {
        return Failure(SrecReadStatus::kReadFailed, name + ": read failed: " + std::strerror(errno));
      }
      continue;
    }
    const auto n = ReadSome(fd.get(), buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      // A non-blocking descriptor may have nothing to give even after a successful wait; going
      // round again also asks stop.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return Failure(SrecReadStatus::kReadFailed, name + ": read failed: " + std::strerror(errno));
    }
    // Tested before appending, so the text never passes the limit: exactly 64 MiB is accepted, one
    // byte more drops everything read so far.
    if (result.text.size() + static_cast<std::size_t>(n) > kMaxSrecFileBytes) {
      return Failure(SrecReadStatus::kTooLarge,
                     name + ": larger than " + std::to_string(kMaxSrecFileBytes >> 20) + " MiB, not an S-record file");
    }
    result.text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return result;
}

SrecImageRead ReadSrecImage(const std::string& path, const StopCheck& stop) {
  SrecFileText file = ReadWholeFile(path, stop);
  SrecImageRead read;
  read.status = file.status;
  read.error = std::move(file.error);
  // After a failed read the image stays default-built and carries the no-data fault, so check
  // Readable() before looking at the image's faults.
  if (file.Readable()) read.image = SrecImage::FromText(file.text);
  return read;
}

}  // namespace zz
