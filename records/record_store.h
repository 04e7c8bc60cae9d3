// SPDX-License-Identifier: GPL-2.0-or-later
// A database of load records: a SQLite file, or a PostgreSQL server
// (postgresql://...) that every PC of a line writes into. Opening creates
// the schema or upgrades it; every write is one transaction.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/expected.h"
#include "records/load_record.h"

namespace zz::records {

// How an open ended.
struct OpenResult {
  enum class Kind {
    kOpen,     // ready to take rows
    kRefused,  // never usable as it stands: not a record database, a newer schema, wrong credentials
    kAway,     // cannot be reached or written now; may be later
  };
  Kind kind = Kind::kOpen;
  std::string why;
};

// Which rows a listing wants ("" / false: any).
struct RecordQuery {
  std::string since;  // UTC, as LoadRecord::began: rows that began then or later
};

class RecordStore {
 public:
  virtual ~RecordStore() = default;
  // The name to show: the file, or the URL (which never holds a password).
  virtual const std::string& Name() const = 0;
  // The same database named the same from any folder: the spool's key.
  virtual std::string Target() const { return Name(); }
  // Connects, creates or upgrades the schema.
  virtual OpenResult Open() = 0;
  // Every row in one transaction (all or none); a row whose uid the
  // database holds already is left as it is. Reconnects when it must.
  virtual Status Insert(const std::vector<LoadRecord>& rows) = 0;
  virtual Expected<std::vector<LoadRecord>> Select(const RecordQuery& query) = 0;
};

// The store `name` names: postgresql://... or postgres://... a server,
// anything else a SQLite file. A URL holding a password is refused (it
// would show in every listing of processes): libpq's password file or
// PGPASSWORD holds it.
Expected<std::unique_ptr<RecordStore>> MakeStore(const std::string& name);

// Whether `name` names a server rather than a file.
inline bool IsServerUrl(const std::string& name) {
  return name.starts_with("postgresql://") || name.starts_with("postgres://");
}

}  // namespace zz::records
