// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <memory>
#include <string>

#include "records/record_store.h"

namespace zz::records {

// Makes a record store that keeps its rows in the SQLite file `path`.
std::unique_ptr<RecordStore> MakeSqliteStore(const std::string& path);

}  // namespace zz::records
