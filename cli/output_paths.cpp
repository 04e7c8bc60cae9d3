// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/output_paths.h"

#include "link/port/port_names.h"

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

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <utility>

namespace zz::cli {
namespace {

#ifdef _WIN32

// A file as Windows tells files apart: the volume's serial number and the
// file's index on it.
struct FileId;
// On Windows no output is matched to a standard stream, so that test in CheckOutputPaths never
// refuses anything there. The parameter is a reference, so the forward declaration above is
// enough.
const char* StandardStreamOf(const FileId&) { return nullptr; }

struct FileId {
  DWORD volume;
  std::uint64_t index;
  bool operator==(const FileId&) const = default;
};

// Nothing is returned both for a file that does not exist and for one whose identity cannot be
// read; CheckOutputPaths treats the two alike, as a new file.
std::optional<FileId> IdOf(const std::string& path) {
  // No access asked: only the file's identity is read. Directories open too.
  const HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!known) return std::nullopt;
  // The index arrives in two 32-bit halves. The high one is widened before the shift, or its bits
  // would be lost: high 1 and low 5 give 4294967301.
  return FileId{info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// Nothing when `path` can be written, else why not. A file that does not
// exist yet is created and removed again (on closing), so nothing is left
// behind.
Status Writable(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit among them, so it must be ruled
  // out first or a missing file would be reported as a directory.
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

// An inode number is unique only within its file system, so both members are needed to tell two
// files apart.
struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> IdOf(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link and the file it leads to give the same id.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// The standard stream this process writes `id` through, or nullptr.
const char* StandardStreamOf(const FileId& id) {
  for (const auto& [fd, name] : {std::pair{STDOUT_FILENO, "standard output"}, std::pair{STDERR_FILENO, "standard error"}}) {
    struct stat st {};
    // Catches a redirection such as "-o log.txt > log.txt": the shell has already opened log.txt
    // as descriptor 1, so both ids agree. A closed descriptor makes fstat fail and is passed over.
    if (::fstat(fd, &st) == 0 && FileId{st.st_dev, st.st_ino} == id) return name;
  }
  return nullptr;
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
  // O_EXCL makes sure the unlink below removes only a file created here. If another process makes
  // the file after the stat above, open fails and that file stays.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return Unexpected(std::strerror(errno));
  ::close(fd);
  ::unlink(path.c_str());
  return {};
}

#endif

// The port of the run that `path` names, or nullptr: its name, what a COMn
// name reaches through the map, or the same device under another spelling.
const RunPort* PortNamed(const std::string& path, const std::vector<RunPort>& ports, const PortMap& map) {
  // Only a COMn name goes through the map. With COM3=/dev/ttyUSB0, the output path "COM3" is
  // compared as /dev/ttyUSB0 and so matches a run on that device.
  const std::string reached = ComNumber(path) != 0 ? map.Resolve(path) : path;
  for (const RunPort& p : ports) {
    if (path == p.given || path == p.name || reached == p.target || reached == p.canonical) return &p;
#ifndef _WIN32
    if (p.device && SameFileOrDevice(reached, p.canonical)) return &p;
#endif
  }
  return nullptr;
}

}  // namespace

// Takes the outputs in order and returns the first fault. The port test comes before Writable,
// which on Windows opens the path; the tests that need an existing file come last.
Status CheckOutputPaths(const std::vector<OutputPath>& outputs, const std::vector<std::string>& inputs,
                        const std::vector<RunPort>& ports, const PortMap& map) {
  struct Seen {
    const OutputPath* out;
    std::optional<FileId> id;
    std::string canonical;  // for files that do not exist yet
  };
  std::vector<Seen> seen;
  for (const OutputPath& out : outputs) {
    if (out.path.empty() || out.path == "-") continue;
    const std::string named = out.option + " " + out.path;
    if (const RunPort* port = PortNamed(out.path, ports, map)) {
      return Unexpected(named + " is the port " + port->given + " of this run: it would be written onto the line");
    }
    if (const Status writable = Writable(out.path); !writable) {
      return Unexpected(named + ": cannot be written: " + writable.error());
    }
    // Read after Writable, which has removed its trial file again, so a file that is yet to be
    // made has no id here.
    const std::optional<FileId> id = IdOf(out.path);
    std::error_code ec;
    const std::string canonical = std::filesystem::absolute(out.path, ec).lexically_normal().string();
    for (const Seen& other : seen) {
      // Two existing files are compared by id and two new ones by their normalized absolute path:
      // in /w, "./a.txt" and "a.txt" both become /w/a.txt. An existing file and a new one cannot
      // be the same.
      if ((id && other.id == id) || (!id && !other.id && canonical == other.canonical)) {
        return Unexpected(named + " is the same file as " + other.out->option + " " + other.out->path);
      }
    }
    seen.push_back({&out, id, canonical});
    if (!id) continue;  // a new file: it can be no input
    if (const char* stream = StandardStreamOf(*id)) {
      return Unexpected(named + " is this command's " + stream + ", where its lines go (- writes the S-records to " +
                        "standard output and every other line to standard error)");
    }
    for (const std::string& in : inputs) {
      if (in.empty() || in == "-") continue;
      // `id` holds a value at this point, so an input that cannot be found never compares equal.
      if (IdOf(in) == id) return Unexpected(named + " is the input file " + in + ": it would be overwritten");
    }
    if (out.regular_only && !std::filesystem::is_regular_file(out.path, ec)) {
      return Unexpected(named + ": is not a regular file (- writes to standard output)");
    }
    // Comes last so that an output which is also the input or a standard stream is refused for
    // that reason, and not with the advice to use --force.
    if (out.refuse_existing) return Unexpected(named + ": the file exists (--force overwrites it)");
  }
  return {};
}

std::vector<OutputPath> RecordFileOutputs(const std::string& db) {
  // An existing record is accepted, since refuse_existing is false, but it must be a regular file.
  // `db` is taken as a file path as it stands.
  std::vector<OutputPath> files = {{"--record", db, false, true}};
  std::error_code ec;
  const std::filesystem::path reached = std::filesystem::weakly_canonical(db, ec);
  const std::string base = ec ? db : reached.string();
  for (const auto& [suffix, what] : {std::pair{"-journal", "journal"}, std::pair{"-wal", "write-ahead log"},
                                      std::pair{"-shm", "shared memory file"}}) {
    files.push_back({std::string("--record's ") + what, base + suffix, false, true});
  }
  return files;
}

Status WriteWholeFile(const std::string& path, std::string_view text) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path target = path;
  if (fs::is_symlink(fs::symlink_status(target, ec))) {
    // Renaming onto a link would replace the link, so the file behind it becomes the target. If
    // the link leads nowhere, canonical fails and the link itself is replaced.
    const fs::path linked = fs::canonical(target, ec);
    if (!ec) target = linked;
  }
  static std::atomic<unsigned> made{0};
  const unsigned tag = std::random_device{}();
  for (int attempt = 0; attempt < 16; ++attempt) {
    // Placed in the target's own folder because a rename works only within one file system. The
    // random tag separates processes and the atomic counter separates calls within one:
    // ".out.s.part-12345-0", then "-1".
    const fs::path part = target.parent_path() / ("." + target.filename().string() + ".part-" +
                                                  std::to_string(tag) + "-" + std::to_string(made++));
    // "x" refuses to open a file that already exists, so another writer's temporary file is never
    // overwritten; a name that is taken leads to the next attempt.
    std::FILE* f = std::fopen(part.string().c_str(), "wbx");
    if (f == nullptr) {
      if (errno == EEXIST) continue;
      return Unexpected(std::strerror(errno));
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
#ifndef _WIN32
    // fsync covers only what has left the stdio buffer, hence the fflush before it. It comes
    // before the rename so that after a crash the final name does not stand for data that never
    // reached the disk.
    ok = ok && ::fsync(fileno(f)) == 0;
#endif
    // The reason is saved before fclose and remove run, as either may change errno.
    std::string why = ok ? "" : std::strerror(errno);
    if (std::fclose(f) != 0 && ok) {
      ok = false;
      why = std::strerror(errno);
    }
    if (ok) {
      fs::rename(part, target, ec);
      if (!ec) return {};
      why = ec.message();
    }
    // Reached only after a failure. It reuses `ec`, so the rename's message has to be in `why` by
    // now.
    fs::remove(part, ec);
    return Unexpected(why);
  }
  return Unexpected("no temporary name beside it could be made");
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
  // Only the last extension is split off: "t/x.tar.gz" for "sim:9#2" becomes "t/x.tar.sim_9_2.gz",
  // and a name without an extension just gets the port at its end.
  std::filesystem::path name = p.stem();
  name += "." + FileSafeName(port);
  name += p.extension();
  return (p.parent_path() / name).string();
}

}  // namespace zz::cli
