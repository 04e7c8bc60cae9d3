// SPDX-License-Identifier: GPL-2.0-or-later
#include "records/recorder.h"

namespace zz::records {

// Writes load records to a database and keeps them in a spool while it cannot take them. Opening
// fails only if the store refuses; a database that is merely away still gives a working Recorder,
// with a notice saying where its records wait. Record first tries to send what the spool holds,
// then the new row, and spools that row if the write fails. The lock mu_ covers the store, the
// spool and open_ in Flush and Record, and the methods ending in Locked expect it to be held.
Expected<std::unique_ptr<Recorder>> Recorder::Open(std::unique_ptr<RecordStore> store, Spool spool,
                                                   RecordNotice notice) {
  const OpenResult opened = store->Open();
  if (opened.kind == OpenResult::Kind::kRefused) return Unexpected("--record " + opened.why);
  const bool open = opened.kind == OpenResult::Kind::kOpen;
  std::unique_ptr<Recorder> r(new Recorder(std::move(store), std::move(spool), std::move(notice), open));
  if (!open) {
    if (const Status spooled = r->spool_.Usable(); !spooled) {
      r->notice_("record: the database " + opened.why + ", nor the spool (" + spooled.error() +
                 "): the records of this run are lost unless the database takes them");
    } else {
      r->notice_("record: the database " + opened.why + "; the records wait in the spool " + r->spool_.Path() +
                 " until it takes them");
    }
    r->told_away_ = true;
  } else {
    std::lock_guard<std::mutex> lock(r->mu_);
    r->FlushLocked();
  }
  return r;
}

Expected<std::unique_ptr<Recorder>> Recorder::Open(const std::string& db, RecordNotice notice) {
  Expected<std::unique_ptr<RecordStore>> store = MakeStore(db);
  if (!store) return Unexpected(store.error());
  return Open(*std::move(store), Spool(Spool::DefaultPath()), std::move(notice));
}

Recorder::Recorder(std::unique_ptr<RecordStore> store, Spool spool, RecordNotice notice, bool open)
    : store_(std::move(store)), spool_(std::move(spool)), notice_(std::move(notice)), open_(open) {}

// Tries the database again whenever the last attempt left it closed, so each flush with rows
// waiting and each record is a chance to reconnect.
bool Recorder::ReadyLocked() {
  if (!open_) open_ = store_->Open().kind == OpenResult::Kind::kOpen;
  return open_;
}

// Returns how many records still wait, or 0 when the spool cannot be read.
std::size_t Recorder::FlushLocked() {
  const std::string target = store_->Target();
  const Expected<std::vector<LoadRecord>> waiting = spool_.Waiting(target);
  if (!waiting) return 0;
  // Emptiness is tested first, so an empty spool costs no attempt to connect.
  if (waiting->empty() || !ReadyLocked()) return waiting->size();
  // The rows leave the spool only after the insert has succeeded, so a failure here loses none.
  if (const Status sent = store_->Insert(*waiting); !sent) return waiting->size();
  // Sent: a row left behind by a failed removal is sent again later and
  // taken once (its uid).
  (void)spool_.Remove(target, *waiting);
  notice_("record: " + std::to_string(waiting->size()) + (waiting->size() == 1 ? " record" : " records") +
          " from the spool " + spool_.Path() + " sent to " + store_->Name());
  told_away_ = false;
  return 0;
}

std::size_t Recorder::Flush() {
  std::lock_guard<std::mutex> lock(mu_);
  return FlushLocked();
}

void Recorder::Record(const LoadRecord& row) {
  std::lock_guard<std::mutex> lock(mu_);
  FlushLocked();
  Status written = ReadyLocked() ? store_->Insert({row}) : Status(Unexpected("cannot be reached"));
  if (written) return;
  // Marking the store closed makes the next ReadyLocked open it anew.
  if (!written.error().empty()) open_ = false;
  const std::string why = written.error();
  // The row is lost only if the spool fails as well, and the notice then names its port, outcome
  // and start.
  if (const Status spooled = spool_.Add(store_->Target(), row); !spooled) {
    notice_("record: " + store_->Name() + " cannot be written (" + why + ") nor the spool (" + spooled.error() +
            "): the record of " + row.port + " (" + row.outcome + ", began " + row.began + ") is lost");
    return;
  }
  notice_("record: " + store_->Name() + " cannot be written (" + why + "): the record of " + row.port +
          " waits in the spool " + spool_.Path());
  told_away_ = true;
}

}  // namespace zz::records
