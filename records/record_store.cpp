// SPDX-License-Identifier: GPL-2.0-or-later
#include "records/record_store.h"

#include <algorithm>
#include <cctype>

#include "records/pg_pipe_store.h"
#include "records/sqlite_store.h"

namespace zz::records {
namespace {

// `text` with its %XX escapes decoded, as libpq reads a URL's parts.
std::string Decoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) != 0 &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2])) != 0) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The URL without a password, and whether it held one. libpq reads
// user[:PASSWORD] before the first '@' that comes ahead of any '/' (a '?'
// in it is the password's), and a password=... parameter however its name
// is escaped; a PASSWORD= it refuses is taken out too.
std::pair<std::string, bool> WithoutPassword(const std::string& url) {
  std::string shown = url;
  bool had = false;
  const std::size_t scheme_end = shown.find("://") + 3;
  const std::size_t at = shown.find_first_of("@/", scheme_end);
  if (at != std::string::npos && shown[at] == '@') {
    const std::size_t colon = shown.find(':', scheme_end);
    if (colon < at) {
      shown.erase(colon, at - colon);
      had = true;
    }
  }
  const std::size_t query = shown.find('?', scheme_end);
  if (query == std::string::npos) return {shown, had};
  std::string rebuilt = shown.substr(0, query + 1);
  for (std::size_t start = query + 1;;) {
    const std::size_t end = shown.find('&', start);
    std::string parameter = shown.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::size_t equals = parameter.find('=');
    std::string key = Decoded(parameter.substr(0, equals));
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (key == "password" && equals != std::string::npos) {
      parameter = parameter.substr(0, equals) + "=...";
      had = true;
    }
    rebuilt += parameter;
    if (end == std::string::npos) break;
    rebuilt += '&';
    start = end + 1;
  }
  return {rebuilt, had};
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
