// SPDX-License-Identifier: GPL-2.0-or-later
// The local spool: records that their database did not take (away, locked,
// full) wait here, in a SQLite file of this user's state folder, each with
// the database it is for, until that database takes them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/expected.h"
#include "records/load_record.h"

namespace zz::records {

class SqliteFile;

class Spool {
 public:
  explicit Spool(std::string path);
  ~Spool();
  Spool(Spool&&) noexcept;
  // $XDG_STATE_HOME/zozuze/spool.sqlite3 (~/.local/state when it is not set).
  static std::string DefaultPath();

  const std::string& Path() const { return path_; }
  // Makes the folder and the file when they are not there yet; why they cannot be.
  Status Usable() { return Ready(true); }
  // Makes the folder and the file when they are not there yet.
  Status Add(const std::string& target, const LoadRecord& record);
  // The records for `target`, oldest first; none when the spool file does not exist.
  Expected<std::vector<LoadRecord>> Waiting(const std::string& target);
  Status Remove(const std::string& target, const std::vector<LoadRecord>& records);

 private:
  Status Ready(bool create);

  std::string path_;
  std::unique_ptr<SqliteFile> file_;
};

}  // namespace zz::records
