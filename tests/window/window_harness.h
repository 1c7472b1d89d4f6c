#pragma once

#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/phonebook_fixture.h"
#include "window/form1.h"
#include "window/report.h"

namespace qalvenor::testing {

// An entry as the three boxes of a tab show it.
struct Shown {
  QString name, phone, address;
  bool operator==(const Shown&) const = default;
};
// For QCOMPARE's message on a mismatch.
char* toString(const Shown& shown);

// A window over a fresh phone book "db1.mdb" in a directory of its own, with every report it
// makes recorded instead of shown.
class FormHarness {
 public:
  explicit FormHarness(const std::vector<Entry>& entries);
  // `beforeLoad` runs on the file once it is made, before the window opens it.
  FormHarness(const std::vector<Entry>& entries,
              const std::function<void(const std::filesystem::path&)>& beforeLoad);
  // `vfs` names the engine file layer (an SQLite VFS) the window opens the file through (a test
  // layer), empty for none.
  FormHarness(const std::vector<Entry>& entries,
              const std::function<void(const std::filesystem::path&)>& beforeLoad,
              std::string_view vfs);
  // The window's connection made with `options`.
  FormHarness(const std::vector<Entry>& entries,
              const std::function<void(const std::filesystem::path&)>& beforeLoad,
              store::ConnectionOptions options);
  FormHarness(const FormHarness&) = delete;
  FormHarness& operator=(const FormHarness&) = delete;

  window::Form1& form() { return *form_; }
  const std::filesystem::path& file() const { return file_; }
  std::vector<Entry> Stored() const { return ReadPhoneBook(file_); }

  QLineEdit* Box(const char* name) const;
  QPushButton* Button(const char* name) const;
  void Click(const char* button);
  Shown RecordTab() const;
  Shown SearchTab() const;
  void TypeIntoRecordTab(const Shown& texts);
  // Replaces the search text as a user would: clear the box, then type one key per character.
  void Search(const QString& text);

  // The window's one cursor.
  store::Recordset& Cursor() { return form_->PhoneCursor(); }
  // The row identity of the entry at the cursor, or nothing past the last entry.
  std::optional<std::int64_t> CursorEntry();

  const std::vector<window::Report>& reports() const { return reports_; }
  void ClearReports() { reports_.clear(); }

 private:
  TempDir dir_;
  std::filesystem::path file_;
  std::unique_ptr<window::Form1> form_;
  std::vector<window::Report> reports_;
};

// A window made, but not loaded, over the directory given, opening it with `options`.
std::unique_ptr<window::Form1> FormOver(const std::filesystem::path& directory,
                                        store::ConnectionOptions options = {});

// One of the window's own texts (resources/), as it shows it.
QString Message(std::u16string_view text);
QString Q(const std::string& utf8);
QString Q(const std::optional<std::string>& utf8);

// Another program's lock on a phone book, held from construction until Release or destruction:
// "BEGIN EXCLUSIVE" keeps out readers and writers, "BEGIN IMMEDIATE" writers only.
class HeldLock {
 public:
  HeldLock(const std::filesystem::path& file, const char* begin = "BEGIN EXCLUSIVE");
  ~HeldLock();
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  void Release();

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

// Types text into a widget as a user would, one key event per character (QTest::keyClicks
// cannot send characters outside Latin-1).
void TypeText(QWidget* widget, const QString& text);
void PressBackspace(QWidget* widget, int times = 1);

// Answers the next message box that opens, recording its texts; use before the call that opens it.
class MessageBoxAnswerer {
 public:
  MessageBoxAnswerer();
  ~MessageBoxAnswerer();
  bool answered() const { return answered_; }
  const QString& text() const { return text_; }
  const QString& informativeText() const { return informative_; }
  const QString& detailedText() const { return detailed_; }
  int icon() const { return icon_; }
  // Whether the details, once shown with their button, took the focus from Tab presses.
  bool detailsReachedByTab() const { return details_reached_; }

 private:
  class Poller;
  std::unique_ptr<Poller> poller_;
  bool answered_ = false;
  QString text_, informative_, detailed_;
  int icon_ = 0;
  bool details_reached_ = false;
};

}  // namespace qalvenor::testing

Q_DECLARE_METATYPE(qalvenor::testing::Shown)
Q_DECLARE_METATYPE(std::vector<qalvenor::testing::Entry>)
