// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/output_paths.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "link/port/win32_backend.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>

namespace zz::cli {
namespace {

#ifdef _WIN32

// A file as Windows tells files apart: the volume's serial number and the
// file's index on it.
struct FileId {
  DWORD volume;
  std::uint64_t index;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> IdOf(const std::string& path) {
  // No access asked: only the file's identity is read. Directories open too.
  const HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!known) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// Nothing when `path` can be written, else why not. A file that does not
// exist yet is created and removed again (on closing), so nothing is left
// behind.
Status Writable(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Unexpected("is a directory");
  }
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  const HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, exists ? OPEN_EXISTING : CREATE_NEW,
                               exists ? FILE_ATTRIBUTE_NORMAL : FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Unexpected(Win32ErrorText(GetLastError()));
  CloseHandle(h);
  return {};
}

#else

struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> IdOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// Nothing when `path` can be written, else why not. A file that does not
// exist yet is created and removed again, so nothing is left behind by the
// check.
Status Writable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Unexpected("is a directory");
    if (::access(path.c_str(), W_OK) != 0) return Unexpected(std::strerror(errno));
    return {};
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return Unexpected(std::strerror(errno));
  ::close(fd);
  ::unlink(path.c_str());
  return {};
}

#endif

}  // namespace

Status CheckOutputPaths(const std::vector<OutputPath>& outputs, const std::vector<std::string>& inputs) {
  struct Seen {
    const OutputPath* out;
    std::optional<FileId> id;
    std::string canonical;  // for files that do not exist yet
  };
  std::vector<Seen> seen;
  for (const OutputPath& out : outputs) {
    if (out.path.empty()) continue;
    if (const Status writable = Writable(out.path); !writable) {
      return Unexpected(out.option + " " + out.path + ": cannot be written: " + writable.error());
    }
    const std::optional<FileId> id = IdOf(out.path);
    std::error_code ec;
    const std::string canonical = std::filesystem::absolute(out.path, ec).lexically_normal().string();
    for (const Seen& other : seen) {
      if ((id && other.id == id) || (!id && !other.id && canonical == other.canonical)) {
        return Unexpected(out.option + " " + out.path + " is the same file as " + other.out->option + " " +
                          other.out->path);
      }
    }
    seen.push_back({&out, id, canonical});
    if (!id) continue;  // a new file: it can be no input
    for (const std::string& in : inputs) {
      if (in.empty() || in == "-") continue;
      if (IdOf(in) == id) {
        return Unexpected(out.option + " " + out.path + " is the input file " + in + ": it would be overwritten");
      }
    }
  }
  return {};
}

std::string FileSafeName(const std::string& port) {
  std::string safe;
  for (const char c : port) {
    const bool keep = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-';
    if (keep) {
      safe += c;
    } else if (!safe.empty() && safe.back() != '_') {
      safe += '_';
    }
  }
  while (!safe.empty() && safe.back() == '_') safe.pop_back();
  return safe.empty() ? "port" : safe;
}

std::string PerBoardPath(const std::string& path, const std::string& port) {
  if (path.empty()) return path;
  const std::filesystem::path p(path);
  std::filesystem::path name = p.stem();
  name += "." + FileSafeName(port);
  name += p.extension();
  return (p.parent_path() / name).string();
}

}  // namespace zz::cli
