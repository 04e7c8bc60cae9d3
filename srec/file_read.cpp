#include "srec/file_read.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>
#include <cerrno>
#include <cstring>

namespace zz {
namespace {

// Closes a descriptor this reader opened (never standard input).
class Fd {
 public:
  explicit Fd(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~Fd() {
    if (owned_ && fd_ >= 0) ::close(fd_);
  }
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
  // Non-blocking open: opening a FIFO would otherwise wait for a writer.
  const bool standard_input = path == "-";
  const Fd fd(standard_input ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC),
              !standard_input);
  if (fd.get() < 0) return Failure(SrecReadStatus::kCannotOpen, name + ": cannot be opened: " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return Failure(SrecReadStatus::kIsDirectory, name + ": is a directory, not an S-record file");
  }
  SrecFileText result;
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    if (stop && stop()) return Failure(SrecReadStatus::kStopped, name + ": reading stopped");
    pollfd p{fd.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, kReadSliceMillis);
    if (ready < 0 && errno != EINTR) {
      return Failure(SrecReadStatus::kReadFailed, name + ": read failed: " + std::strerror(errno));
    }
    if (ready <= 0) continue;
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return Failure(SrecReadStatus::kReadFailed, name + ": read failed: " + std::strerror(errno));
    }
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
  if (file.Readable()) read.image = SrecImage::FromText(file.text);
  return read;
}

}  // namespace zz
