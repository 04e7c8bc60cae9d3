// SPDX-License-Identifier: GPL-2.0-or-later
#include "records/spool.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "records/record_store.h"
#include "records/sqlite_file.h"

namespace zz::records {
namespace {

// Keeps rows in one SQLite table, each tagged with the database it is meant for. Add, Waiting and
// Remove first go through Ready, which opens the file on first use and keeps it open for later
// calls. Only Add and Usable let Ready create anything; reading and removing leave a missing spool
// missing. A row is found again by its target, and removed by target and uid together.
constexpr char kSpoolTable[] = "spool";
constexpr char kTargetColumn[] = "target";

// The home folder the user database gives this process's user, or "".
std::string HomeOfUser() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // `found` points at `entry`, whose strings lie in `buffer`, so the folder is copied into the
  // returned string before the buffer goes. A lookup that fails, or a home that is no absolute
  // path, gives "".
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return "";
  }
  return found->pw_dir;
}

}  // namespace

Spool::Spool(std::string path) : path_(std::move(path)) {}
// Defined here, where SqliteFile is a complete type, as the unique_ptr member needs.
Spool::~Spool() = default;
Spool::Spool(Spool&&) noexcept = default;

std::string Spool::DefaultPath() {
  namespace fs = std::filesystem;
  fs::path state;
  // A relative XDG_STATE_HOME is passed over, and HOME is tried next.
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && *xdg == '/') {
    state = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    state = fs::path(home) / ".local" / "state";
  } else if (const std::string own = HomeOfUser(); !own.empty()) {
    // Not the shared temporary folder, where another user could make the spool first.
    state = fs::path(own) / ".local" / "state";
  } else {
    state = fs::temp_directory_path();
  }
  return (state / "zozuze" / "spool.sqlite3").string();
}

Status Spool::Ready(bool create) {
  if (file_) return {};
  std::error_code ec;
  if (!create && !std::filesystem::exists(path_, ec)) return Unexpected("no spool");
  if (create) {
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
    if (ec) return Unexpected(std::filesystem::path(path_).parent_path().string() + ": " + ec.message());
  }
  auto file = std::make_unique<SqliteFile>(path_, kSpoolTable, kTargetColumn);
  if (const OpenResult r = file->Open(create); r.kind != OpenResult::Kind::kOpen) return Unexpected(path_ + ": " + r.why);
  // Kept only once it has opened, so a failed try is made afresh at the next call.
  file_ = std::move(file);
  return {};
}

Status Spool::Add(const std::string& target, const LoadRecord& record) {
  if (const Status ready = Ready(true); !ready) return ready;
  return file_->Insert({record}, target);
}

Expected<std::vector<LoadRecord>> Spool::Waiting(const std::string& target) {
  if (const Status ready = Ready(false); !ready) return std::vector<LoadRecord>{};
  return file_->Select(std::string(kTargetColumn) + " = ?1", {target});
}

Status Spool::Remove(const std::string& target, const std::vector<LoadRecord>& records) {
  if (const Status ready = Ready(false); !ready) return ready;
  // One statement per row, with no transaction around them: an error leaves the earlier rows
  // removed. A uid that is not there deletes nothing and is no error.
  for (const LoadRecord& r : records) {
    const Expected<int> gone =
        file_->Run(std::string("DELETE FROM ") + kSpoolTable + " WHERE " + kTargetColumn + " = ?1 AND uid = ?2", {target, r.uid});
    if (!gone) return Unexpected(gone.error());
  }
  return {};
}

}  // namespace zz::records
