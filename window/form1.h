#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "store/recordset.h"
#include "window/edit_merge.h"
#include "window/failure_report.h"
#include "window/form_layout.h"
#include "window/hold_wait_notice.h"
#include "window/report.h"

class QLineEdit;
class QPushButton;

namespace qalvenor::store {
class Connection;
}
namespace qalvenor::testing {
class FormHarness;
}

namespace qalvenor::window {

class TabContainer;

// The phone book's one window: a record tab and a search tab above eight command buttons.
class Form1 : public QWidget {
  Q_OBJECT

 public:
  // Gives the directory that holds the program, where the phone book "db1.mdb" lies.
  using ProgramDirectory = std::function<QString()>;

  explicit Form1(ProgramDirectory programDirectory = DefaultProgramDirectory(),
                 QWidget* parent = nullptr);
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

  // The name search, run on every change of the search box's text.
  void TXTN_Change();

  // Where the editing commands' reports go; the program's own shows a message box.
  void SetReporter(Reporter reporter);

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

  void RunSilently(const std::function<void()>& body);
  void RunReported(EditCommand command, const std::function<void(Stage&)>& body);
  Report ResolveChangedElsewhere(EditCommand command, const Failure& failure);
  // Re-reads the phone book; true when the cursor still stands on the entry it stood on, that is
  // when no other program has deleted that entry.
  bool RequeryKeepsEntry();
  void ShowMerged(const MergedEntry& merged, const EntryTexts& stored);

  ProgramDirectory program_directory_;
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

  std::map<std::string_view, QWidget*> controls_;
  TabContainer* sstab1_ = nullptr;
  // txtNAME, txtPHON and txtADDERSS, by the field each shows.
  EntryOf<QLineEdit*> record_boxes_{};
  QLineEdit* txtn_ = nullptr;
  QLineEdit* txtph_ = nullptr;
  QLineEdit* txtad_ = nullptr;
};

}  // namespace qalvenor::window
