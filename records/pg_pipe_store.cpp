// SPDX-License-Identifier: GPL-2.0-or-later
#include "records/pg_pipe_store.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "records/row_line.h"

// Keeps load records on a PostgreSQL server by running a separate program and exchanging lines
// with it over a socket pair. Insert and Select go through Ready, which starts the program and has
// it open the database when none is running; Ask then sends the request and ReadLine takes the
// answer. When a line cannot be sent or read, the program is reaped and pid_ and fd_ are reset, so
// a later request starts a new one. Answers carry no mark of the request they belong to, so one
// exchange has to be over before the next begins.
extern char** environ;

namespace zz::records {
namespace {

// The program to run: the environment's choice, else the one beside this program.
std::string HelperPath() {
  // A variable that is set but empty counts as unset.
  if (const char* chosen = std::getenv(kRecordPgEnv); chosen != nullptr && *chosen != '\0') return chosen;
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return kRecordPgProgram;
  return (self.parent_path() / kRecordPgProgram).string();
}

std::string HowItEnded(int status) {
  if (WIFEXITED(status)) return "ended with exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

class PipedPostgresStore final : public RecordStore {
 public:
  explicit PipedPostgresStore(std::string url) : url_(std::move(url)) {}
  ~PipedPostgresStore() override { Stop(false); }
  PipedPostgresStore(const PipedPostgresStore&) = delete;
  PipedPostgresStore& operator=(const PipedPostgresStore&) = delete;

  const std::string& Name() const override { return url_; }

  OpenResult Open() override {
    Stop(true);
    // A program that cannot be started is refused, not away; one that starts and then stops
    // answering is away.
    if (const Status s = Start(); !s) return {OpenResult::Kind::kRefused, url_ + ": " + s.error()};
    auto answer = Ask("open");
    if (!answer) return {OpenResult::Kind::kAway, url_ + ": " + answer.error()};
    const std::size_t space = answer->find(' ');
    const std::string word = answer->substr(0, space);
    auto why = UnescapeField(space == std::string::npos ? "" : answer->substr(space + 1));
    if (word == "open" && space == std::string::npos) return {};
    // Both verdicts end the program, because Ready takes a running one to mean an open database.
    // The reason is passed on as it is: PostgresStore::Open has already put the URL in front.
    if ((word == "refused" || word == "away") && why) {
      Stop(true);
      return {word == "refused" ? OpenResult::Kind::kRefused : OpenResult::Kind::kAway, *why};
    }
    Stop(true);
    return {OpenResult::Kind::kRefused, url_ + ": " + Garbled(*answer)};
  }

  Status Insert(const std::vector<LoadRecord>& rows) override {
    if (const Status ready = Ready(); !ready) return ready;
    // Two rows go out as "insert 2" and two row lines, and Ask adds the last newline. The program
    // reads all the rows before it answers, so sending everything first does not leave both sides
    // waiting on full buffers.
    std::string request = "insert " + std::to_string(rows.size());
    for (const LoadRecord& row : rows) request += "\n" + RowLine(row);
    auto answer = Ask(request);
    if (!answer) return Unexpected(url_ + ": " + answer.error());
    if (*answer == "ok") return {};
    return Unexpected(ErrorOf(*answer));
  }

  Expected<std::vector<LoadRecord>> Select(const RecordQuery& query) override {
    if (const Status ready = Ready(); !ready) return Unexpected(ready.error());
    auto answer = Ask("select " + EscapeField(query.since));
    if (!answer) return Unexpected(url_ + ": " + answer.error());
    if (!answer->starts_with("rows ")) return Unexpected(ErrorOf(*answer));
    const std::string count = answer->substr(5);
    char* end = nullptr;
    const unsigned long long n = std::strtoull(count.c_str(), &end, 10);
    // For "rows 12" the parse has to stop at the end of "12"; "rows 12x" stops at the x and is
    // reported as garbled.
    if (count.empty() || *end != '\0') return Unexpected(url_ + ": " + Garbled(*answer));
    std::vector<LoadRecord> rows;
    for (unsigned long long i = 0; i < n; ++i) {
      auto line = ReadLine();
      if (!line) return Unexpected(url_ + ": " + line.error());
      auto row = RowFromLine(*line);
      if (!row) {
        // The rows after the bad one may still be unread. Ending the program keeps them from being
        // taken for the answer to the next request.
        Stop(true);
        return Unexpected(url_ + ": " + kRecordPgProgram + " sent a bad row: " + row.error());
      }
      rows.push_back(std::move(*row));
    }
    return rows;
  }

 private:
  // A positive pid_ stands for an opened database, since Open leaves no program running when it
  // fails. It does not prove that the program is still alive: that shows in Ask or ReadLine, whose
  // failure resets pid_.
  Status Ready() {
    if (pid_ > 0) return {};
    const OpenResult opened = Open();
    if (opened.kind == OpenResult::Kind::kOpen) return {};
    return Unexpected(opened.why);
  }

  Status Start() {
    const std::string program = HelperPath();
    int fds[2];
    // Close-on-exec keeps our end, fds[0], out of the program. If it inherited that end, closing
    // ours would not give it the end of its input, and Stop(false) would wait forever.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      return Unexpected(std::string("cannot run ") + kRecordPgProgram + ": " + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 do not carry close-on-exec, so the program keeps the socket as its
    // input and output.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::string arg0 = program;
    std::string arg1 = url_;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    // A process group of its own: the terminal's Ctrl-C stops zozuze-cli,
    // which still has the rows of the jobs it cut to write; the program
    // ends when its input does.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno, hence strerror(e) below. Our
    // copy of fds[1] is closed either way; while it stayed open, recv would not see the program's
    // end.
    const int e = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (e != 0) {
      ::close(fds[0]);
      return Unexpected("cannot run " + program + ": " + std::strerror(e));
    }
    pid_ = pid;
    fd_ = fds[0];
    // Bytes left over from an earlier program must not be read as answers of this one.
    buffered_.clear();
    return {};
  }

  // Ends the program: at once (`now`), or when it has read its input's end.
  void Stop(bool now) {
    // The socket is closed before the wait: without the kill, the end of its input is what makes
    // the program leave, and waitpid blocks until it has.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (pid_ > 0) {
      if (now) ::kill(pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = -1;
  }

  // The end of a program that stopped answering, in words; it is reaped.
  std::string Ended() {
    int status = 0;
    std::string how = "stopped answering";
    // A program that has already exited is not changed by the kill, so its own status is reported,
    // such as "ended with exit status 2". One that still runs is killed so that waitpid cannot
    // hang.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      pid_t r = -1;
      while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
      }
      if (r == pid_) how = HowItEnded(status);
    }
    pid_ = -1;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return std::string(kRecordPgProgram) + " " + how;
  }

  Expected<std::string> Ask(const std::string& request) {
    const std::string out = request + "\n";
    for (std::size_t sent = 0; sent < out.size();) {
      // send may take only part of the request, so the loop goes on from `sent`. MSG_NOSIGNAL
      // turns a write to a dead program into an error instead of a SIGPIPE that would end this
      // process.
      const ssize_t n = ::send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Unexpected(Ended());
      sent += static_cast<std::size_t>(n);
    }
    return ReadLine();
  }

  Expected<std::string> ReadLine() {
    for (;;) {
      if (const std::size_t nl = buffered_.find('\n'); nl != std::string::npos) {
        std::string line = buffered_.substr(0, nl);
        buffered_.erase(0, nl + 1);
        return line;
      }
      char chunk[4096];
      // One chunk may end inside a line or hold several; what follows the newline stays in
      // buffered_ for the next call. A result of 0 means the program closed its end.
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Unexpected(Ended());
      buffered_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // A well-formed error leaves the program running for the next request. Any other answer means
  // the two sides are out of step, so the program is ended.
  std::string ErrorOf(const std::string& answer) {
    if (answer.starts_with("error ")) {
      if (auto why = UnescapeField(answer.substr(6))) return *why;
    }
    Stop(true);
    return url_ + ": " + Garbled(answer);
  }

  static std::string Garbled(const std::string& answer) {
    // Only the first 60 characters are quoted, escaped, so that a stray answer cannot flood the
    // message.
    return std::string(kRecordPgProgram) + " answered \"" + EscapeField(answer.substr(0, 60)) + "\"";
  }

  std::string url_;
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffered_;
};

}  // namespace

std::unique_ptr<RecordStore> MakePipedPostgresStore(const std::string& url) {
  return std::make_unique<PipedPostgresStore>(url);
}

}  // namespace zz::records
