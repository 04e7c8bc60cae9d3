// SPDX-License-Identifier: GPL-2.0-or-later
// A PostgreSQL server of the test's own: initdb and pg_ctl of Debian's
// postgresql package, in a folder of the test, listening on a Unix socket
// there only (no network), password authentication for the one user. The
// server's programs refuse to run as root: then they run as nobody.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/child_process.h"

namespace zz::testing {

class PgServer {
 public:
  static constexpr char kUser[] = "zozuze";
  static constexpr char kPassword[] = "line-pass-42";

  // The folder of the server's programs, or "" when the package is not installed.
  static std::string BinFolder() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec)) {
      if (fs::exists(e.path() / "bin" / "initdb") && fs::exists(e.path() / "bin" / "pg_ctl")) return (e.path() / "bin").string();
    }
    return "";
  }

  // Makes the cluster in `dir`/pg; Error() says why when it could not.
  explicit PgServer(const fs::path& dir) : dir_(dir), base_(dir / "pg"), bin_(BinFolder()) {
    if (bin_.empty()) return;
    fs::create_directories(base_);
    // The socket's path must stay short (a Unix socket's name has 107 characters at most).
    char socket_dir[] = "/tmp/zzpg.XXXXXX";
    if (::mkdtemp(socket_dir) == nullptr) error_ = "no folder for the socket";
    socket_ = socket_dir;
    std::ofstream(base_ / "pw") << kPassword << "\n";
    if (::geteuid() == 0) {
      for (const fs::path& p : {base_, base_ / "pw", socket_}) {
        if (::chown(p.c_str(), 65534, 65534) != 0) error_ = "cannot hand " + p.string() + " to nobody";
      }
    }
    if (error_.empty() &&
        Run({bin_ + "/initdb", "-D", (base_ / "data").string(), "-U", kUser, "-A", "scram-sha-256", "--pwfile",
             (base_ / "pw").string(), "--no-sync", "-E", "UTF8", "--locale=C"}) != 0) {
      error_ = "initdb failed: " + Slurp(dir_ / "pg.err") + Slurp(dir_ / "pg.out");
    }
  }
  ~PgServer() {
    if (running_) Stop();
    std::error_code ec;
    if (!socket_.empty()) fs::remove_all(socket_, ec);
  }

  const std::string& Error() const { return error_; }
  bool Start() {
    running_ = Run({bin_ + "/pg_ctl", "-D", (base_ / "data").string(), "-l", (base_ / "log").string(), "-w", "-o",
                    "-k " + socket_.string() + " -c listen_addresses= -c fsync=off", "start"}) == 0;
    if (!running_) error_ = "pg_ctl start failed: " + Slurp(dir_ / "pg.err") + Slurp(base_ / "log");
    return running_;
  }
  bool Stop() {
    running_ = false;
    return Run({bin_ + "/pg_ctl", "-D", (base_ / "data").string(), "-m", "fast", "-w", "stop"}) == 0;
  }
  // The URL of the record (no password in it).
  std::string Url() const { return "postgresql:///postgres?host=" + socket_.string() + "&user=" + kUser; }
  // A password file for libpq holding `password`; its path.
  fs::path PasswordFile(const std::string& password) const {
    const fs::path file = dir_ / ("pgpass." + std::to_string(password.size()));
    std::ofstream(file) << "*:*:*:" << kUser << ":" << password << "\n";
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    return file;
  }

 private:
  int Run(std::vector<std::string> args) {
    if (::geteuid() == 0) args.insert(args.begin(), {"/usr/sbin/runuser", "-u", "nobody", "--"});
    return Reap(SpawnIn(dir_, args, dir_ / "pg.out", dir_ / "pg.err"));
  }

  fs::path dir_;
  fs::path base_;
  fs::path socket_;
  std::string bin_;
  std::string error_;
  bool running_ = false;
};

}  // namespace zz::testing
