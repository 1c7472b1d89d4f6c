#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <deque>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "store/connection_options.h"
#include "store/recordset.h"
#include "window/busy_cursor.h"
#include "window/edit_merge.h"
#include "window/failure_report.h"
#include "window/form_layout.h"
#include "window/hold_wait_notice.h"
#include "window/report.h"

class QLineEdit;
class QPushButton;
class QTimer;

namespace qalvenor::store {
class Connection;
}
namespace qalvenor::testing {
class FormHarness;
}

namespace qalvenor::window {

class Announcer;
class TabContainer;

// The phone book's one window: a record tab and a search tab above eight command buttons.
class Form1 : public QWidget {
  Q_OBJECT

 public:
  // Gives the directory that holds the program, where the phone book "db1.mdb" lies.
  using ProgramDirectory = std::function<QString()>;

  // `connectionOptions` say how the phone book is opened (the program keeps the defaults); the
  // window's own notice hears of waits for another computer's hold.
  explicit Form1(ProgramDirectory programDirectory = DefaultProgramDirectory(),
                 store::ConnectionOptions connectionOptions = {}, QWidget* parent = nullptr);
  ~Form1() override;

  static ProgramDirectory DefaultProgramDirectory();

  // Start-up: opens the phone book beside the program and shows its first entry on the record
  // tab. Throws when the phone book cannot be opened; the window must then not be shown.
  void Load();

  // Copies the entry at the cursor into the record tab's boxes. Reads all three fields before it
  // writes any box, so a failure leaves the boxes as they were.
  void ShowRecord();

  // The navigation commands. A failure ends them silently, the boxes showing the entry at the
  // cursor.
  void CMFRIST_Click();
  void CMNEXT_Click();
  void CMPRIV_Click();
  void CMLAST_Click();

  // The editing commands. A failure is reported, and what was typed stays in the boxes. An Edit
  // or Delete that finds its entry changed or deleted by another program writes nothing and
  // re-reads the phone book: Edit merges the boxes with the entry as now stored, Delete shows it,
  // and after a deletion the boxes stand for no entry until one is shown.
  void CMADD_Click();
  void CMDEL_Click();
  void CMUP_Click();
  void CMRE_Click();

  // The name search, run on every change of the search box's text. While the phone book is
  // still being read it looks through the entries read so far; a name not among them waits for
  // the rest without holding up the window (see RunWhenRead).
  void TXTN_Change();

  // Where the editing commands' reports go; the program's own shows a message box.
  void SetReporter(Reporter reporter);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // The tests look at the cursor beside the boxes.
  friend class testing::FormHarness;
  // So does the watch on the table's read behind the shown window (table_read_watch.h).
  friend void WatchTableRead(Form1& form, std::ostream& log);

  // The one cursor over the phone book, created on first use.
  store::Recordset& PhoneCursor();
  // A control built from the layout table, by its name.
  template <typename T>
  T* Control(std::string_view name) const {
    return static_cast<T*>(controls_.at(name));
  }

  void BuildControls();
  QWidget* ContainerWidget(Container container) const;
  void ConnectEvents();
  void ChainTabOrder();

  store::Connection& PhoneConnection();
  const store::Field& FieldHandle(FieldId field);
  QString DatabasePath() const;

  EntryTexts ReadCurrentEntry();
  Entry ReadCurrentStored();
  EntryTexts BoxTexts() const;
  void ShowOnRecordTab(const EntryTexts& entry);
  void ShowRecordOrEmpty();
  void ShowSearchResult(const EntryTexts& entry);
  void ClearSearchResult();

  // Counts the reports shown, so that a command whose failure was reported says nothing more.
  Reporter CountingReports(Reporter reporter);

  void RunSilently(const std::function<void()>& body);
  void RunReported(EditCommand command, const std::function<void(Stage&)>& body);
  Report ResolveChangedElsewhere(EditCommand command, const CaughtFailure& failure);
  // Re-reads the phone book; true when the cursor still stands on the entry it stood on, that is
  // when no other program has deleted that entry.
  bool RequeryKeepsEntry();
  void ShowMerged(const MergedEntry& merged, const EntryTexts& stored);

  // A command or a search that waits for the phone book's read behind the window: the window
  // goes on meanwhile, and what waits runs once the entries it needs are read, in the order given.
  struct Waiting {
    void (Form1::*command)() = nullptr;  // nothing for a search
    QString text;                        // the search's text
    std::optional<EditCommand> edit;     // the command's kind, none for a move
  };
  void RunWhenRead(void (Form1::*command)(), std::optional<EditCommand> edit);
  // Runs a button's command and has its outcome said.
  void RunSpoken(void (Form1::*command)(), std::optional<EditCommand> edit);
  void Wait(Waiting waiting);
  void RunWaiting();
  void StopWaiting();
  // One run of the name search for `text`; false where it needs entries not read yet.
  bool Search(const QString& text);

  ProgramDirectory program_directory_;
  store::ConnectionOptions connection_options_;
  std::unique_ptr<HoldWaitNotice> hold_wait_notice_ = std::make_unique<HoldWaitNotice>();
  std::unique_ptr<store::Connection> phone_connection_;
  std::unique_ptr<store::Recordset> phone_cursor_;
  EntryOf<std::optional<store::Field>> field_handles_;
  // What the record tab last showed, so Edit writes only the fields the user changed.
  EntryTexts shown_;
  // The entry the boxes showed was deleted by another program: they hold the user's texts, which
  // only Add can store, until a command shows an entry again.
  bool shows_no_entry_ = false;
  Reporter reporter_;
  int reports_shown_ = 0;
  Announcer* announcer_ = nullptr;

  std::map<std::string_view, QWidget*> controls_;
  TabContainer* sstab1_ = nullptr;
  // txtNAME, txtPHON and txtADDERSS, by the field each shows.
  EntryOf<QLineEdit*> record_boxes_{};
  QLineEdit* txtn_ = nullptr;
  QLineEdit* txtph_ = nullptr;
  QLineEdit* txtad_ = nullptr;

  std::deque<Waiting> waiting_;
  QTimer* waiting_poll_ = nullptr;
  std::optional<BusyCursor> waiting_busy_;
  bool running_waiting_ = false;
  // The window was closed while a command waited: it closes once that command has run, or when
  // it is closed again.
  bool close_when_done_ = false;
};

}  // namespace qalvenor::window
