// SPDX-License-Identifier: GPL-2.0-or-later
#include "records/record_store.h"

#include "records/pg_pipe_store.h"
#include "records/sqlite_store.h"

namespace zz::records {
namespace {

// The URL without a password, and whether it held one (user:PASSWORD@ or a
// password= parameter).
std::pair<std::string, bool> WithoutPassword(const std::string& url) {
  std::string shown = url;
  bool had = false;
  const std::size_t scheme_end = shown.find("://") + 3;
  const std::size_t authority_end = shown.find_first_of("/?", scheme_end);
  const std::size_t at = shown.rfind('@', authority_end == std::string::npos ? shown.size() : authority_end);
  if (at != std::string::npos && at >= scheme_end) {
    const std::size_t colon = shown.find(':', scheme_end);
    if (colon != std::string::npos && colon < at) {
      shown.erase(colon, at - colon);
      had = true;
    }
  }
  for (std::size_t p = shown.find("password="); p != std::string::npos; p = shown.find("password=", p)) {
    if (p == 0 || (shown[p - 1] != '?' && shown[p - 1] != '&')) {
      ++p;
      continue;
    }
    const std::size_t end = shown.find('&', p);
    shown.replace(p + 9, end == std::string::npos ? std::string::npos : end - p - 9, "...");
    p += 9;
    had = true;
  }
  return {shown, had};
}

}  // namespace

Expected<std::unique_ptr<RecordStore>> MakeStore(const std::string& name) {
  if (name.empty()) return Unexpected("--record: an empty name names no database");
  if (IsServerUrl(name)) {
    const auto [shown, had_password] = WithoutPassword(name);
    if (had_password) {
      return Unexpected("--record " + shown +
                        ": the password belongs in libpq's password file (~/.pgpass, PGPASSFILE) or PGPASSWORD, "
                        "not in the URL");
    }
    return MakePipedPostgresStore(name);
  }
  return MakeSqliteStore(name);
}

}  // namespace zz::records
