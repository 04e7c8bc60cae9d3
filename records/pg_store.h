// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <memory>
#include <string>

#include "records/record_store.h"

namespace zz::records {

// The record on a PostgreSQL server, `url` a libpq connection URI without
// a password (libpq takes it from its password file or PGPASSWORD).
std::unique_ptr<RecordStore> MakePostgresStore(const std::string& url);

}  // namespace zz::records
