// The window's Add on a full disk: Adds typed into the record tab of a window over a phone book on
// a 512 KB tmpfs, until the disk is full. Each Add that did not fit is reported in Arabic as a full
// disk, with the typed texts left in the boxes; the entries stored are exactly those whose Add
// was not reported as failed; once space is freed the next Add succeeds.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <iostream>

#include "resources/messages.h"
#include "tests/reliability/support.h"
#include "tests/reliability/token_entry.h"
#include "tests/support/phonebook_fixture.h"
#include "window/form1.h"
#include "window/qt_text.h"
#include "window/report.h"

namespace qalvenor::reliability {
namespace {

namespace fs = std::filesystem;
using window::ToQString;

// Drives the real form without a user: texts go into its boxes, its Add handler is called
// directly, and reports are collected in a list. The reporter holds a pointer to this object, so
// it must stay where it was built.
class WindowOverSmallDisk {
 public:
  explicit WindowOverSmallDisk(const fs::path& dir)
      : form_([dir] { return QString::fromStdString(dir.string()); }) {
    // Set before Load, so that a report made while loading is collected too.
    form_.SetReporter([this](const window::Report& report) { reports_.push_back(report); });
    form_.Load();
    // The order of these names must match IndexOf, because Type and BoxesHold pick a box by field
    // index. The form owns the boxes; only pointers are kept here.
    for (const char* name : {"txtNAME", "txtPHON", "txtADDERSS"}) {
      boxes_.push_back(form_.findChild<QLineEdit*>(name));
    }
  }

  void Type(const Entry& texts) {
    for (const FieldId f : kFieldIds)
      boxes_[IndexOf(f)]->setText(QString::fromStdString(*texts[f]));
  }

  bool BoxesHold(const Entry& texts) const {
    for (const FieldId f : kFieldIds) {
      if (boxes_[IndexOf(f)]->text() != QString::fromStdString(*texts[f])) return false;
    }
    return true;
  }

  // Presses Add; the report it made, if any.
  std::optional<window::Report> Add() {
    // Comparing the count before and after ties a report to this press, so one left from loading
    // or an earlier Add is not taken for a new failure. If one press made several, the last is
    // returned.
    const std::size_t before = reports_.size();
    form_.CMADD_Click();
    if (reports_.size() == before) return std::nullopt;
    return reports_.back();
  }

 private:
  window::Form1 form_;
  std::vector<QLineEdit*> boxes_;
  std::vector<window::Report> reports_;
};

TEST(DiskFullWindowTest, FullDiskIsReportedInArabicAndTypedTextsStay) {
  if (geteuid() != 0) GTEST_SKIP() << "SKIP disk full: needs root to mount a tmpfs";
  qalvenor::testing::TempDir dir;
  const SmallDisk disk(dir / "small", "512k");
  if (!disk.mounted()) GTEST_SKIP() << "SKIP disk full: cannot mount a tmpfs: " << disk.error();
  const fs::path folder = dir / "small";
  const fs::path ballast = folder / "ballast";
  const Entry first = TokenEntry("first");
  qalvenor::testing::CreatePhoneBook(folder / "db1.mdb", {first});
  // Takes up part of the small disk now, so that deleting it later frees space without touching
  // the phone book.
  WriteBallast(ballast, 64 * 1024);

  std::vector<std::string> stored = {"first"};
  long reportedFull = 0, reportedOtherwise = 0, textsLost = 0;
  QString otherReason;
  {
    WindowOverSmallDisk window(folder);
    // One success resets the run of failures, because a shorter token may still fit after a longer
    // one failed. The loop ends after 8 failures in a row, or after 5000 tries if the disk never
    // fills.
    for (int n = 0, failedInARow = 0; failedInARow < 8 && n < 5000; ++n) {
      const std::string token = "w." + std::to_string(n);
      const Entry texts = TokenEntry(token);
      window.Type(texts);
      const std::optional<window::Report> report = window.Add();
      if (!report) {
        stored.push_back(token);
        failedInARow = 0;
        continue;
      }
      ++failedInARow;
      // Both headline and reason must match; an Add that failed with another reason is counted
      // apart and makes the test fail at the end.
      if (report->headline == ToQString(resources::kAddFailed) &&
          report->reason == ToQString(resources::kBecauseDiskFull)) {
        ++reportedFull;
      } else {
        ++reportedOtherwise;
        otherReason = report->headline + " / " + report->reason + " / " + report->detail;
      }
      if (!window.BoxesHold(texts)) ++textsLost;
    }
    // Read while the window is still open, and compared in order, so a missing, extra or misplaced
    // entry shows up.
    EXPECT_EQ(ReadTokensThroughStore(folder / "db1.mdb").tokens, stored);

    fs::remove(ballast);
    const Entry last = TokenEntry("after-freeing");
    window.Type(last);
    EXPECT_FALSE(window.Add().has_value()) << "the Add after freeing space failed";
    stored.push_back("after-freeing");
  }
  const StoredTokens afterFreeing = ReadTokensThroughStore(folder / "db1.mdb");
  EXPECT_EQ(afterFreeing.tokens, stored);
  EXPECT_EQ(IntegrityCheck(folder / "db1.mdb"), "ok");

  // Two entries in the list are not Adds from the loop: "first" and "after-freeing". With 302
  // stored, 300 are printed.
  std::cout << "FIGURE disk-full window: " << stored.size() - 2 << " Adds stored, then "
            << reportedFull << " reported as \""
            << ToQString(resources::kBecauseDiskFull).toStdString() << "\", " << reportedOtherwise
            << " reported otherwise, typed texts kept in "
            << reportedFull + reportedOtherwise - textsLost << " of "
            << reportedFull + reportedOtherwise
            << "; entries stored equal the unreported Adds; the Add after freeing space succeeded"
            << std::endl;
  // Without this check, a disk that never filled would let the test pass with no failed Add
  // examined.
  EXPECT_GT(reportedFull, 0) << "the disk never filled";
  EXPECT_EQ(reportedOtherwise, 0) << "last: " << otherReason.toStdString();
  EXPECT_EQ(textsLost, 0) << "a failed Add lost the typed texts";
}

}  // namespace
}  // namespace qalvenor::reliability

int main(int argc, char** argv) {
  // Qt needs the application object before any widget is created, and the test creates its form
  // inside RUN_ALL_TESTS, hence a main of its own.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
