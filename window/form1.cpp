#include "window/form1.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <vector>

#include "resources/captions.h"
#include "resources/icon.h"
#include "store/connection.h"
#include "window/accessibility.h"
#include "window/announcement.h"
#include "window/attempt.h"
#include "window/busy_cursor.h"
#include "window/form_layout.h"
#include "window/program_files.h"
#include "window/qt_text.h"
#include "window/tab_container.h"

namespace qalvenor::window {
namespace {

namespace r = qalvenor::resources;

// Sizable, with the system menu and a minimize button but no maximize button.
constexpr Qt::WindowFlags kWindowFlags = Qt::Window | Qt::CustomizeWindowHint |
                                         Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                         Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;

QFont WindowFont() {
  QFont font;
  // "MS Sans Serif" where the system has it, otherwise a sans-serif face with Arabic letters.
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Noto Sans Arabic"),
                    QStringLiteral("DejaVu Sans")});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(9.75);
  font.setWeight(QFont::Bold);
  return font;
}

QLineEdit* MakeTextBox(QWidget* parent) {
  auto* box = new QLineEdit(parent);
  // Qt cuts a text at 32767 characters by default; a stored text must show whole.
  box->setMaxLength(std::numeric_limits<int>::max());
  // A line edit aligns by its text's direction; an empty box would put its caret at the left.
  box->setAlignment(Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter);
  return box;
}

// A push button that Enter presses while it has the focus, as Space does. It is never the
// window's default button: Enter elsewhere in the window, and Escape anywhere, press nothing.
class CommandButton : public QPushButton {
 public:
  CommandButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
    setAutoDefault(false);
    setDefault(false);
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      // Held down, Enter presses once, as Space does.
      if (!event->isAutoRepeat()) click();
      event->accept();
      return;
    }
    QPushButton::keyPressEvent(event);
  }
};

QPushButton* MakeButton(const QString& caption, QWidget* parent) {
  return new CommandButton(caption, parent);
}

// How often what waits for the phone book's read looks again at how far it has got: a search
// finds a name as soon as it is read, and the rest runs this soon after the read's end.
constexpr int kWaitingPollMs = 10;

}  // namespace

Form1::Form1(ProgramDirectory programDirectory, store::ConnectionOptions connectionOptions,
             QWidget* parent)
    : QWidget(parent, kWindowFlags),
      program_directory_(std::move(programDirectory)),
      connection_options_(std::move(connectionOptions)),
      reporter_(CountingReports([this](const Report& report) { ShowReportBox(this, report); })),
      announcer_(new Announcer(this)) {
  InstallAccessibleInterfaces();
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(ToQString(r::kWindowTitle));
  setWindowIcon(r::ApplicationIcon());
  // Right to left reading; positions set with setGeometry are not mirrored.
  setLayoutDirection(Qt::RightToLeft);
  setFont(WindowFont());
  resize(ToPixels(kClientWidthTwips), ToPixels(kClientHeightTwips));
  waiting_poll_ = new QTimer(this);
  waiting_poll_->setInterval(kWaitingPollMs);
  connect(waiting_poll_, &QTimer::timeout, this, &Form1::RunWaiting);
  BuildControls();
  ConnectEvents();
  ChainTabOrder();
  sstab1_->SelectTab(kTabSelectedAtStart);
  sstab1_->setFocus();
}

Form1::~Form1() = default;

Form1::ProgramDirectory Form1::DefaultProgramDirectory() {
  return [] { return ProgramFolder(); };
}

void Form1::SetReporter(Reporter reporter) {
  reporter_ = CountingReports(std::move(reporter));
}

Reporter Form1::CountingReports(Reporter reporter) {
  return [this, reporter = std::move(reporter)](const Report& report) {
    ++reports_shown_;
    reporter(report);
  };
}

// ---- The controls ---------------------------------------------------------------------------

QWidget* Form1::ContainerWidget(Container container) const {
  switch (container) {
    case Container::Window:
      return const_cast<Form1*>(this);
    case Container::RecordTab:
      return sstab1_->Page(kRecordTab);
    case Container::SearchTab:
      return sstab1_->Page(kSearchTab);
    case Container::Frame1:
      return Control<QGroupBox>("Frame1");
  }
  return nullptr;
}

void Form1::BuildControls() {
  for (const ControlLayout& control : FormLayout()) {
    QWidget* parent =
        control.kind == ControlKind::TabControl ? this : ContainerWidget(control.container);
    const QString caption = ToQString(control.caption);
    QWidget* widget = nullptr;
    switch (control.kind) {
      case ControlKind::TabControl:
        sstab1_ =
            new TabContainer({ToQString(r::kRecordTabHeading), ToQString(r::kSearchTabHeading)},
                             ToPixels(kTabHeadingHeightTwips), parent);
        widget = sstab1_;
        break;
      case ControlKind::TextBox:
        widget = MakeTextBox(parent);
        break;
      case ControlKind::Label:
        widget = new QLabel(caption, parent);
        break;
      case ControlKind::Frame:
        widget = new QGroupBox(parent);
        break;
      case ControlKind::PushButton:
        widget = MakeButton(caption, parent);
        break;
    }
    widget->setObjectName(ToQString(control.name));
    widget->setGeometry(ToPixels(control.place));
    controls_.emplace(control.name, widget);
  }
  // Each box is named for screen readers by the label beside it.
  for (const ControlLayout& control : FormLayout()) {
    if (control.names.empty()) continue;
    auto* box = Control<QLineEdit>(control.names);
    box->setAccessibleName(ToQString(control.caption));
    Control<QLabel>(control.name)->setBuddy(box);
  }
  record_boxes_ = {Control<QLineEdit>("txtNAME"), Control<QLineEdit>("txtPHON"),
                   Control<QLineEdit>("txtADDERSS")};
  txtn_ = Control<QLineEdit>("TXTN");
  txtph_ = Control<QLineEdit>("TXTPH");
  txtad_ = Control<QLineEdit>("TXTAD");
}

void Form1::ConnectEvents() {
  struct Click {
    const char* button;
    void (Form1::*handler)();
    std::optional<EditCommand> command;  // none for a move
  };
  static constexpr Click kClicks[] = {
      {"CMFRIST", &Form1::CMFRIST_Click, {}},
      {"CMNEXT", &Form1::CMNEXT_Click, {}},
      {"CMPRIV", &Form1::CMPRIV_Click, {}},
      {"CMLAST", &Form1::CMLAST_Click, {}},
      {"CMADD", &Form1::CMADD_Click, EditCommand::Add},
      {"CMDEL", &Form1::CMDEL_Click, EditCommand::Delete},
      {"CMUP", &Form1::CMUP_Click, EditCommand::Edit},
      {"CMRE", &Form1::CMRE_Click, EditCommand::Refresh},
  };
  for (const Click& click : kClicks) {
    connect(Control<QPushButton>(click.button), &QPushButton::clicked, this,
            [this, click] { RunWhenRead(click.handler, click.command); });
  }
  // textChanged: typing, deleting, cutting, pasting, and a program's write of a different text.
  connect(txtn_, &QLineEdit::textChanged, this, &Form1::TXTN_Change);
}

void Form1::ChainTabOrder() {
  std::vector<const ControlLayout*> byTabIndex;
  for (const ControlLayout& control : FormLayout()) byTabIndex.push_back(&control);
  std::stable_sort(byTabIndex.begin(), byTabIndex.end(),
                   [](const auto* a, const auto* b) { return a->tabIndex < b->tabIndex; });
  // Labels and the frame take no focus.
  QWidget* previous = nullptr;
  for (const ControlLayout* control : byTabIndex) {
    if (control->kind == ControlKind::Label || control->kind == ControlKind::Frame) continue;
    QWidget* widget = Control<QWidget>(control->name);
    if (previous != nullptr) setTabOrder(previous, widget);
    previous = widget;
  }
}

// ---- The phone book -------------------------------------------------------------------------

store::Connection& Form1::PhoneConnection() {
  if (!phone_connection_) {
    store::ConnectionOptions options = connection_options_;
    options.on_hold_wait = [this](const store::HoldWait& wait) { hold_wait_notice_->Heard(wait); };
    phone_connection_ = std::make_unique<store::Connection>(std::move(options));
  }
  return *phone_connection_;
}

store::Recordset& Form1::PhoneCursor() {
  if (!phone_cursor_) phone_cursor_ = std::make_unique<store::Recordset>();
  return *phone_cursor_;
}

const store::Field& Form1::FieldHandle(FieldId field) {
  auto& handle = field_handles_[field];
  if (!handle) handle = PhoneCursor().GetFields().Item(NameOf(field));
  return *handle;
}

QString Form1::DatabasePath() const {
  return ProgramFilesIn(program_directory_()).phoneBook;
}

void Form1::Load() {
  // Opening reads the whole phone book, and may wait for another program's lock.
  BusyCursor busy;
  store::Connection& connection = PhoneConnection();
  connection.SetProvider(store::kEngineProvider);
  connection.Open(DatabasePath().toStdString(), "", "", store::adConnectUnspecified);
  PhoneCursor().Open("PHON", connection, store::adOpenStatic, store::adLockPessimistic,
                     store::adCmdUnspecified);
  // An empty phone book opens with three empty boxes.
  ShowRecordOrEmpty();
}

// ---- Display --------------------------------------------------------------------------------

EntryTexts Form1::ReadCurrentEntry() {
  EntryTexts entry;
  for (const FieldId f : kFieldIds) entry[f] = BoxText(FieldHandle(f).GetValue());
  return entry;
}

Entry Form1::ReadCurrentStored() {
  EntryView stored;
  for (const FieldId f : kFieldIds) stored[f] = FieldHandle(f).GetValue();
  return stored.Owned();
}

EntryTexts Form1::BoxTexts() const {
  EntryTexts typed;
  for (const FieldId f : kFieldIds) typed[f] = record_boxes_[f]->text();
  return typed;
}

void Form1::ShowOnRecordTab(const EntryTexts& entry) {
  for (const FieldId f : kFieldIds) {
    record_boxes_[f]->setText(entry[f]);
    // As the box holds it, so that only the user's own changes count as changes.
    shown_[f] = record_boxes_[f]->text();
  }
  shows_no_entry_ = false;
}

void Form1::ShowRecord() {
  ShowOnRecordTab(ReadCurrentEntry());
}

void Form1::ShowRecordOrEmpty() {
  // Where this is called the cursor stands on the first or current entry, or past the end of an
  // empty table; counting the entries would wait for the table's read behind the first one.
  if (PhoneCursor().Eof()) {
    ShowOnRecordTab(EntryTexts{});
  } else {
    ShowRecord();
  }
}

void Form1::ShowSearchResult(const EntryTexts& entry) {
  // The found name is not written into the search box: it is the text searched for, which the box
  // holds already (writing it would move the caret, drop the undo history and start another
  // search), or, for a search that waited for the phone book's read, the box holds what the user
  // has typed since, which a later search answers.
  txtph_->setText(entry.phone);
  txtad_->setText(entry.address);
}

void Form1::ClearSearchResult() {
  txtph_->clear();
  txtad_->clear();
}

// ---- Running the commands -------------------------------------------------------------------

void Form1::RunSilently(const std::function<void()>& body) {
  (void)Attempt(body);
}

void Form1::RunReported(EditCommand command, const std::function<void(Stage&)>& body) {
  Stage stage = Stage::Writing;
  std::optional<CaughtFailure> failure;
  {
    // Every write and re-read may wait for another program's lock.
    BusyCursor busy;
    failure = Attempt([&] { body(stage); });
  }
  if (!failure) return;
  const bool changedElsewhere =
      failure->kind == store::ErrorKind::Conflict || failure->kind == store::ErrorKind::Gone;
  if (stage == Stage::Writing && changedElsewhere &&
      (command == EditCommand::Edit || command == EditCommand::Delete)) {
    const Report report = ResolveChangedElsewhere(command, *failure);
    reporter_(report);
    return;
  }
  if (stage == Stage::Rereading && command != EditCommand::Refresh) {
    // The write is stored and the cursor stands on its entry: show it as stored.
    RunSilently([&] { ShowRecordOrEmpty(); });
  }
  if (const std::optional<Report> report = DescribeEditFailure(command, stage, *failure)) {
    reporter_(*report);
  }
}

Report Form1::ResolveChangedElsewhere(EditCommand command, const CaughtFailure& failure) {
  const EntryTexts typed = BoxTexts();
  // Re-read, so that the next command starts from the entry as another program left it.
  bool reread = false;
  std::optional<Entry> stored;
  {
    BusyCursor busy;
    reread = !Attempt([&] {
                if (RequeryKeepsEntry()) stored = ReadCurrentStored();
              }).has_value();
  }
  if (!reread) stored = failure.stored;
  if (failure.kind == store::ErrorKind::Gone || !stored) {
    // Nothing stored to show or merge with: the boxes keep the typed texts for Add, and no later
    // Edit or Delete acts on whichever entry the cursor moved to.
    shows_no_entry_ = true;
    CaughtFailure gone = failure;
    gone.kind = store::ErrorKind::Gone;
    return DescribeChangedElsewhere(command, gone, reread);
  }
  EntryTexts storedTexts;
  for (const FieldId f : kFieldIds) storedTexts[f] = BoxText((*stored)[f]);
  if (command == EditCommand::Delete) {
    // Nothing is deleted unseen: the entry shows as stored, and the next Delete removes it.
    ShowOnRecordTab(storedTexts);
    CaughtFailure changed = failure;
    changed.stored = stored;
    return DescribeChangedElsewhere(command, changed, reread);
  }
  const MergedEntry merged = MergeWithStored(shown_, typed, storedTexts);
  ShowMerged(merged, storedTexts);
  return DescribeEditConflict(merged, *stored, failure, reread);
}

bool Form1::RequeryKeepsEntry() {
  store::Recordset& cursor = PhoneCursor();
  const std::int64_t entry = cursor.CurrentRowId();
  cursor.Requery(store::adOptionUnspecified);
  // The cursor stays on its entry while the entry exists.
  return !cursor.Eof() && cursor.CurrentRowId() == entry;
}

void Form1::ShowMerged(const MergedEntry& merged, const EntryTexts& stored) {
  // The next Edit compares the boxes with the entry as now stored, so it writes only the fields
  // the user changed.
  for (const FieldId f : kFieldIds) {
    if (merged.fields[f] == FieldMerge::TookStored) {
      record_boxes_[f]->setText(stored[f]);
      shown_[f] = record_boxes_[f]->text();
    } else {
      shown_[f] = stored[f];
    }
  }
}

// ---- Navigation -----------------------------------------------------------------------------

void Form1::CMFRIST_Click() {
  RunSilently([&] {
    PhoneCursor().MoveFirst();
    ShowRecord();
  });
}

void Form1::CMNEXT_Click() {
  RunSilently([&] {
    store::Recordset& cursor = PhoneCursor();
    if (!cursor.Eof()) cursor.MoveNext();
    if (cursor.Eof()) cursor.MoveLast();
    ShowRecord();
  });
}

void Form1::CMPRIV_Click() {
  RunSilently([&] {
    PhoneCursor().MovePrevious();
    ShowRecord();
  });
}

void Form1::CMLAST_Click() {
  RunSilently([&] {
    PhoneCursor().MoveLast();
    ShowRecord();
  });
}

// ---- Editing --------------------------------------------------------------------------------

void Form1::CMADD_Click() {
  RunReported(EditCommand::Add, [&](Stage& stage) {
    std::array<QByteArray, kFieldCount> typed;
    std::array<Value, kFieldCount> values;
    for (const FieldId f : kFieldIds) {
      typed[IndexOf(f)] = record_boxes_[f]->text().toUtf8();
      values[IndexOf(f)] = BytesOf(typed[IndexOf(f)]);
    }
    store::Recordset& cursor = PhoneCursor();
    cursor.AddNew(kFieldNames, values);
    stage = Stage::Rereading;
    cursor.Requery(store::adOptionUnspecified);
    stage = Stage::Showing;
    ShowRecord();
  });
}

void Form1::CMUP_Click() {
  if (shows_no_entry_) {
    reporter_(DescribeNoEntryShown(EditCommand::Edit));
    return;
  }
  RunReported(EditCommand::Edit, [&](Stage& stage) {
    // Only the fields whose box the user changed: an untouched null stays null, and an untouched
    // text stays byte for byte as stored.
    std::vector<std::string_view> fields;
    std::vector<QByteArray> typed;
    for (const FieldId f : kFieldIds) {
      if (record_boxes_[f]->text() == shown_[f]) continue;
      fields.push_back(NameOf(f));
      typed.push_back(record_boxes_[f]->text().toUtf8());
    }
    std::vector<Value> values(typed.size());
    for (std::size_t i = 0; i < typed.size(); ++i) values[i] = BytesOf(typed[i]);
    if (fields.empty()) {
      // Nothing to write: the entry is only re-read, and one that another program deleted
      // meanwhile is reported as a write would find it.
      if (!RequeryKeepsEntry()) {
        throw store::ConflictError(
            store::ErrorKind::Gone,
            store::FailureMessage("Update", DatabasePath().toStdString(),
                                  "another program has deleted the entry since it was read"),
            std::nullopt);
      }
      stage = Stage::Showing;
      ShowRecord();
      return;
    }
    store::Recordset& cursor = PhoneCursor();
    cursor.Update(fields, values);
    stage = Stage::Rereading;
    cursor.Requery(store::adOptionUnspecified);
    stage = Stage::Showing;
    ShowRecord();
  });
}

void Form1::CMDEL_Click() {
  if (shows_no_entry_) {
    reporter_(DescribeNoEntryShown(EditCommand::Delete));
    return;
  }
  RunReported(EditCommand::Delete, [&](Stage& stage) {
    store::Recordset& cursor = PhoneCursor();
    cursor.Delete();
    stage = Stage::Showing;
    // No deleted entry stays on screen.
    if (cursor.RecordCount() == 0) {
      ShowOnRecordTab(EntryTexts{});
      return;
    }
    cursor.MoveFirst();
    ShowRecord();
  });
}

void Form1::CMRE_Click() {
  RunReported(EditCommand::Refresh, [&](Stage& stage) {
    stage = Stage::Rereading;
    PhoneCursor().Requery(store::adOptionUnspecified);
    stage = Stage::Showing;
    ShowRecordOrEmpty();
  });
}

// ---- Name search ----------------------------------------------------------------------------

void Form1::TXTN_Change() {
  const QString text = txtn_->text();
  // With no command waiting before it, a new text restarts the search at once, where an earlier
  // text's search may have waited.
  if (waiting_.empty() || (waiting_.size() == 1 && waiting_.front().command == nullptr)) {
    waiting_.clear();
    if (Search(text)) {
      StopWaiting();
      return;
    }
  }
  // No answer yet, and none that an earlier text found stays beside this one.
  ClearSearchResult();
  Wait({nullptr, text, {}});
}

bool Form1::Search(const QString& text) {
  bool answered = true;
  RunSilently([&] {
    const QByteArray wanted = text.toUtf8();
    store::Recordset& cursor = PhoneCursor();
    // An empty phone book has nothing to find.
    if (cursor.IsReading() || cursor.RecordCount() != 0) {
      cursor.MoveFirst();
      const std::optional<bool> found =
          cursor.TryFindForward(FieldHandle(FieldId::Name), BytesOf(wanted));
      if (!found) {
        // The name is not among the entries read so far.
        answered = false;
        return;
      }
      if (*found) {
        const EntryTexts entry = ReadCurrentEntry();
        ShowSearchResult(entry);
        // The record tab shows the entry at the cursor, the one found.
        ShowOnRecordTab(entry);
        announcer_->SayWhenTypingPauses(SearchAnswer(text, entry));
        return;
      }
    }
    // Nothing matches: no other entry's phone or address stays beside the typed name.
    ClearSearchResult();
    announcer_->SayWhenTypingPauses(SearchAnswer(text, std::nullopt));
  });
  return answered;
}

// ---- Waiting for the phone book's read ------------------------------------------------------

void Form1::RunWhenRead(void (Form1::*command)(), std::optional<EditCommand> edit) {
  // Going to the first entry needs no more than the first entry, unless something waits before it.
  const bool needsTheRest = command != &Form1::CMFRIST_Click && PhoneCursor().IsReading();
  if (waiting_.empty() && !needsTheRest) {
    RunSpoken(command, edit);
    return;
  }
  Wait({command, {}, edit});
}

void Form1::RunSpoken(void (Form1::*command)(), std::optional<EditCommand> edit) {
  const int reports = reports_shown_;
  (this->*command)();
  // A command that reported a failure has been heard through its message box.
  if (reports_shown_ == reports) announcer_->Say(CommandOutcome(edit, BoxTexts()));
}

void Form1::Wait(Waiting waiting) {
  if (waiting.command == nullptr) {
    // Of searches one after another only the last one's answer stays on screen.
    if (!waiting_.empty() && waiting_.back().command == nullptr) {
      waiting_.back().text = waiting.text;
      return;
    }
  } else if (std::any_of(waiting_.begin(), waiting_.end(),
                         [](const Waiting& w) { return w.command != nullptr; })) {
    // A button pressed while a command waits is not pressed again: no second write of the same
    // entry, no command on a table that the one before would have changed.
    return;
  }
  waiting_.push_back(std::move(waiting));
  if (!waiting_busy_) waiting_busy_.emplace();
  waiting_poll_->start();
}

void Form1::RunWaiting() {
  // A command that waited may open a message box, whose own event loop runs this timer again.
  if (running_waiting_) return;
  running_waiting_ = true;
  while (!waiting_.empty()) {
    const Waiting next = waiting_.front();
    if (next.command == nullptr) {
      if (!Search(next.text)) break;
      waiting_.pop_front();
      continue;
    }
    if (PhoneCursor().IsReading()) break;
    waiting_.pop_front();
    RunSpoken(next.command, next.edit);
  }
  running_waiting_ = false;
  if (waiting_.empty()) StopWaiting();
}

void Form1::StopWaiting() {
  waiting_poll_->stop();
  waiting_busy_.reset();
  if (close_when_done_) {
    close_when_done_ = false;
    close();
  }
}

void Form1::closeEvent(QCloseEvent* event) {
  // A command the user gave still runs: the window closes as soon as it has, on its own. Closed
  // again meanwhile (a read that does not end, from a folder gone away), it closes at once.
  const bool commandWaits = std::any_of(waiting_.begin(), waiting_.end(),
                                        [](const Waiting& w) { return w.command != nullptr; });
  if (commandWaits && !close_when_done_) {
    close_when_done_ = true;
    event->ignore();
    return;
  }
  waiting_.clear();
  StopWaiting();
  QWidget::closeEvent(event);
}

}  // namespace qalvenor::window
