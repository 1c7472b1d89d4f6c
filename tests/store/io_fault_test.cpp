// I/O faults under the store's writes: a layer of the tests' own fails the Nth write, sync or
// truncate of the database or its journal, once or from then on. Every store call that meets a
// fault must report failure, no acknowledged write may be lost, no failed write may be stored, and
// the next write after the fault clears must succeed.
#include <iostream>
#include <map>

#include "tests/store/book.h"
#include "tests/store/fault_vfs.h"

namespace qalvenor::testing {
namespace {

namespace fs = std::filesystem;
using Call = FaultVfs::Call;
using Failure = FaultVfs::Failure;
using qalvenor::Value;

struct Tally {
  int runs = 0;
  int calls_meeting_a_fault = 0;
  int failures_reported = 0;
  int successes_under_a_fault = 0;
  int failures_without_a_fault = 0;
  int acknowledged = 0;
  int acknowledged_lost = 0;
  int failed_but_stored = 0;
  int next_write_succeeded = 0;
  int integrity_ok = 0;
  std::map<Call, int> runs_meeting_the_fault;
  int first_failures_of_the_right_kind = 0;
  int first_failures = 0;
};

// One run: a phone book of five entries, the program's commands as the window makes them (each
// write followed by its re-read), under one armed fault; then the fault clears and one more entry
// is added.
class FaultRun {
 public:
  FaultRun(const fs::path& file, Tally& tally, Failure failure = Failure::IoError)
      : file_(file), tally_(tally), failure_(failure) {
    CreatePhoneBook(file_, NumberedEntries(5));
    for (std::int64_t rowid = 1; rowid <= 5; ++rowid) {
      model_[rowid] = NumberedEntries(5)[static_cast<std::size_t>(rowid - 1)];
    }
    FaultVfs::Instance();
    book_ =
        std::make_unique<Book>(file_, store::adLockPessimistic, ThroughFileLayer(FaultVfs::kName));
  }

  void Commands() {
    Add({"Name", "phon"}, {"added one", "0101"});
    Edit(2, {"phon"}, {"0222"});
    Delete(3);
    AddBegun();
    Edit(4, {"Name", "ADDERSS"}, {"edited four", "شارع ٤"});
    Add({"Name", "phon", "ADDERSS"}, {"added two", std::string(9000, 'x'), "عنوان"});
    Delete(1);
  }

  // After the fault has cleared, one more Add must succeed; the file must then hold exactly what
  // was acknowledged.
  void Finish() {
    ++tally_.runs;
    bool added = false;
    try {
      book_->cursor.Requery();
      added = Add({"Name"}, {"after the fault"});
    } catch (const store::StoreError& error) {
      ADD_FAILURE() << "after the fault cleared: " << error.what();
    }
    if (added) ++tally_.next_write_succeeded;
    book_.reset();
    if (QueryRows(file_, "PRAGMA integrity_check") == std::vector<Row>{{"ok"}}) {
      ++tally_.integrity_ok;
    }
    const std::vector<Entry> stored = ReadPhoneBook(file_);
    std::vector<Entry> expected;
    for (const auto& [rowid, entry] : model_) expected.push_back(entry);
    for (const Entry& e : expected) {
      if (std::find(stored.begin(), stored.end(), e) == stored.end()) ++tally_.acknowledged_lost;
    }
    for (const Entry& e : stored) {
      if (std::find(expected.begin(), expected.end(), e) == expected.end()) {
        ++tally_.failed_but_stored;
      }
    }
    EXPECT_EQ(stored, expected);
  }

 private:
  // Runs one store call, telling whether it met a fault and whether it succeeded.
  template <typename Operation>
  bool Attempt(const char* what, Operation&& operation) {
    const int before = FaultVfs::Instance().FaultsInjected();
    bool ok = true;
    std::string why;
    try {
      operation();
    } catch (const store::StoreError& error) {
      ok = false;
      why = error.what();
      // The first failure of a run is the fault itself, and says which it was.
      if (!failed_) {
        failed_ = true;
        ++tally_.first_failures;
        const store::ErrorKind kind =
            failure_ == Failure::DiskFull ? store::ErrorKind::DiskFull : store::ErrorKind::Io;
        if (error.kind() == kind) {
          ++tally_.first_failures_of_the_right_kind;
        } else {
          ADD_FAILURE() << what << " reported the wrong kind of failure: " << why;
        }
      }
    }
    const bool fault = FaultVfs::Instance().FaultsInjected() > before;
    tally_.calls_meeting_a_fault += fault;
    tally_.failures_reported += !ok;
    if (fault && ok) {
      ++tally_.successes_under_a_fault;
      ADD_FAILURE() << what << " met a fault and reported success";
    }
    if (!fault && !ok) {
      ++tally_.failures_without_a_fault;
      ADD_FAILURE() << what << " failed without a fault: " << why;
    }
    if (ok && std::string_view(what) != "Requery") ++tally_.acknowledged;
    return ok;
  }

  void Reread() {
    Attempt("Requery", [&] { book_->cursor.Requery(); });
  }

  bool GoTo(std::int64_t rowid) {
    if (!model_.contains(rowid)) return false;
    try {
      book_->cursor.MoveFirst();
      while (book_->cursor.CurrentRowId() != rowid) book_->cursor.MoveNext();
      return true;
    } catch (const store::StoreError&) {
      return false;  // a failed re-read can leave the cursor behind the file
    }
  }

  bool Add(std::vector<std::string_view> fields, std::vector<std::string> texts) {
    std::vector<Value> values(texts.begin(), texts.end());
    Entry e;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      (fields[i] == "Name" ? e.name : fields[i] == "phon" ? e.phone : e.address) = texts[i];
    }
    std::int64_t rowid = 0;
    const bool ok = Attempt("AddNew", [&] {
      book_->cursor.AddNew(fields, values);
      rowid = book_->cursor.CurrentRowId();
    });
    if (ok) model_[rowid] = e;
    Reread();
    return ok;
  }

  void AddBegun() {
    std::int64_t rowid = 0;
    book_->cursor.AddNew();
    const bool ok = Attempt("Update", [&] {
      book_->cursor.Update();
      rowid = book_->cursor.CurrentRowId();
    });
    if (ok) model_[rowid] = {};
    Reread();
  }

  void Edit(std::int64_t rowid, std::vector<std::string_view> fields,
            std::vector<std::string> texts) {
    if (!GoTo(rowid)) return;
    std::vector<Value> values(texts.begin(), texts.end());
    if (Attempt("Update", [&] { book_->cursor.Update(fields, values); })) {
      Entry& e = model_[rowid];
      for (std::size_t i = 0; i < fields.size(); ++i) {
        (fields[i] == "Name" ? e.name : fields[i] == "phon" ? e.phone : e.address) = texts[i];
      }
    }
    Reread();
  }

  void Delete(std::int64_t rowid) {
    if (!GoTo(rowid)) return;
    if (Attempt("Delete", [&] { book_->cursor.Delete(); })) model_.erase(rowid);
    Reread();
  }

  fs::path file_;
  Tally& tally_;
  Failure failure_;
  bool failed_ = false;
  std::unique_ptr<Book> book_;
  std::map<std::int64_t, Entry> model_;
};

TEST(IoFaults, AreReportedAndLoseNothingAcknowledged) {
  // How many writes, syncs and truncates the commands make when nothing fails.
  std::map<Call, int> seen;
  {
    TempDir dir;
    Tally dry;
    FaultRun run(dir / "db1.mdb", dry);
    FaultVfs::Instance().Count();
    run.Commands();
    for (const Call call : {Call::Write, Call::Sync, Call::Truncate}) {
      seen[call] = FaultVfs::Instance().Calls(call);
    }
    FaultVfs::Instance().Clear();
    run.Finish();
    ASSERT_GT(seen[Call::Write], 10);
    ASSERT_GT(seen[Call::Sync], 5);
  }

  Tally tally;
  // The first write whose failure makes the engine truncate a file as it rolls back; truncates
  // come only then, so the truncate faults are run beside that failing write.
  int truncating_write = 0;
  for (const Call call : {Call::Write, Call::Sync, Call::Truncate}) {
    if (call == Call::Truncate && truncating_write == 0) break;
    const int last = call == Call::Truncate ? 2 : seen[call];
    for (const Failure failure : {Failure::IoError, Failure::DiskFull}) {
      for (const bool persistent : {false, true}) {
        for (int nth = 1; nth <= last; ++nth) {
          SCOPED_TRACE(std::string(NameOf(call)) + " " + std::to_string(nth) + " fails with " +
                       NameOf(failure) + (persistent ? " from then on" : " once"));
          TempDir dir;
          FaultRun run(dir / "db1.mdb", tally, failure);
          FaultVfs::Instance().Arm(call, nth, failure, persistent);
          if (call == Call::Truncate)
            FaultVfs::Instance().AlsoFailOnce(Call::Write, truncating_write);
          run.Commands();
          FaultVfs::Instance().Clear();
          const int truncates = FaultVfs::Instance().Calls(Call::Truncate);
          if (FaultVfs::Instance().Calls(call) >= nth) ++tally.runs_meeting_the_fault[call];
          if (call == Call::Write && truncates > 0 && truncating_write == 0) truncating_write = nth;
          run.Finish();
        }
      }
    }
  }
  const int truncates_met = tally.runs_meeting_the_fault[Call::Truncate];
  EXPECT_GT(truncates_met, 0) << "no truncate was ever failed";
  std::cout << "FIGURE io-faults: " << tally.runs << " runs (the Nth of " << seen[Call::Write]
            << " writes, " << seen[Call::Sync] << " syncs, " << seen[Call::Truncate]
            << " truncates failing with an I/O error or a full disk, once or from then on; a fault "
            << "was met in " << tally.runs_meeting_the_fault[Call::Write] << " runs on a write, "
            << tally.runs_meeting_the_fault[Call::Sync] << " on a sync and " << truncates_met
            << " on a truncate, beside the failing write " << truncating_write << "); "
            << tally.calls_meeting_a_fault << " store calls met a fault, "
            << tally.failures_reported << " reported failure, " << tally.successes_under_a_fault
            << " reported success under a fault, " << tally.failures_without_a_fault
            << " failed without one; the first failure of a run said disk full or I/O error "
            << "rightly in " << tally.first_failures_of_the_right_kind << "/"
            << tally.first_failures << "; " << tally.acknowledged << " writes acknowledged, "
            << tally.acknowledged_lost << " lost, " << tally.failed_but_stored
            << " failed writes found stored; next write after the fault cleared succeeded in "
            << tally.next_write_succeeded << "/" << tally.runs << "; integrity ok in "
            << tally.integrity_ok << "/" << tally.runs << "\n";
  EXPECT_EQ(tally.successes_under_a_fault, 0);
  EXPECT_EQ(tally.failures_without_a_fault, 0);
  EXPECT_EQ(tally.calls_meeting_a_fault, tally.failures_reported);
  EXPECT_EQ(tally.acknowledged_lost, 0);
  EXPECT_EQ(tally.failed_but_stored, 0);
  EXPECT_EQ(tally.next_write_succeeded, tally.runs);
  EXPECT_EQ(tally.integrity_ok, tally.runs);
  EXPECT_GT(tally.calls_meeting_a_fault, 0);
}

}  // namespace
}  // namespace qalvenor::testing
