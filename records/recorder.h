// SPDX-License-Identifier: GPL-2.0-or-later
// The record of a run: each board's row goes to the database; one the
// database does not take (away, locked, full) waits in the spool and goes
// when the database takes rows again. A database that cannot be written
// never stops a load; the operator is told. Rows come from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/expected.h"
#include "records/load_record.h"
#include "records/record_store.h"
#include "records/spool.h"

namespace zz::records {

// Tells the operator something about the record (one line, no newline).
using RecordNotice = std::function<void(const std::string&)>;

class Recorder {
 public:
  // Opens `store` (created or upgraded) before anything is loaded. A store
  // that is refused (not a record database, a newer schema, wrong
  // credentials, a file that cannot be made) is the reason; one that is
  // away gives a recorder that spools, and the operator is told.
  static Expected<std::unique_ptr<Recorder>> Open(std::unique_ptr<RecordStore> store, Spool spool, RecordNotice notice);
  // The same for the database `db` names (MakeStore), with the spool of
  // this user's state folder.
  static Expected<std::unique_ptr<Recorder>> Open(const std::string& db, RecordNotice notice);

  // The row of one board: what waits in the spool first, then this one;
  // into the spool when the database does not take it.
  void Record(const LoadRecord& row);
  // Sends what waits in the spool when the database takes it; the rows left waiting.
  std::size_t Flush();

  const std::string& Name() const { return store_->Name(); }

 private:
  Recorder(std::unique_ptr<RecordStore> store, Spool spool, RecordNotice notice, bool open);
  std::size_t FlushLocked();
  bool ReadyLocked();

  std::unique_ptr<RecordStore> store_;
  Spool spool_;
  RecordNotice notice_;
  bool open_;
  bool told_away_ = false;  // the operator knows the database is away
  std::mutex mu_;
};

}  // namespace zz::records
