#include "window/form1.h"

#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <limits>
#include <vector>

#include "resources/captions.h"
#include "resources/icon.h"
#include "store/connection.h"
#include "window/attempt.h"
#include "window/form_layout.h"
#include "window/tab_container.h"

namespace qalvenor::window {
namespace {

namespace r = qalvenor::resources;

// Sizable, with the system menu and a minimize button but no maximize button.
constexpr Qt::WindowFlags kWindowFlags = Qt::Window | Qt::CustomizeWindowHint |
                                         Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                         Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;

constexpr std::size_t kName = 0;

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

QPushButton* MakeButton(const QString& caption, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  // Neither Enter nor Escape presses a button of this window.
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

QString Text(Value value) {
  if (!value) return {};
  return QString::fromUtf8(value->data(), static_cast<qsizetype>(value->size()));
}

std::string_view View(const QByteArray& bytes) {
  return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace

Form1::Form1(ProgramDirectory programDirectory, QWidget* parent)
    : QWidget(parent, kWindowFlags),
      program_directory_(std::move(programDirectory)),
      reporter_([this](const Report& report) { ShowReportBox(this, report); }) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(ToQString(r::kWindowTitle));
  setWindowIcon(r::ApplicationIcon());
  // Right to left reading; positions set with setGeometry are not mirrored.
  setLayoutDirection(Qt::RightToLeft);
  setFont(WindowFont());
  resize(ToPixels(kClientWidthTwips), ToPixels(kClientHeightTwips));
  BuildControls();
  ConnectEvents();
  ChainTabOrder();
  sstab1_->SelectTab(kTabSelectedAtStart);
  sstab1_->setFocus();
}

Form1::~Form1() = default;

Form1::ProgramDirectory Form1::DefaultProgramDirectory() {
  return [] { return QCoreApplication::applicationDirPath(); };
}

void Form1::SetReporter(Reporter reporter) {
  reporter_ = std::move(reporter);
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
      return findChild<QGroupBox*>(QStringLiteral("Frame1"));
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
  }
  // Each box is named for screen readers by the label beside it.
  for (const ControlLayout& control : FormLayout()) {
    if (control.names.empty()) continue;
    auto* label = findChild<QLabel*>(ToQString(control.name));
    auto* box = findChild<QLineEdit*>(ToQString(control.names));
    box->setAccessibleName(ToQString(control.caption));
    label->setBuddy(box);
  }
  record_boxes_ = {findChild<QLineEdit*>(QStringLiteral("txtNAME")),
                   findChild<QLineEdit*>(QStringLiteral("txtPHON")),
                   findChild<QLineEdit*>(QStringLiteral("txtADDERSS"))};
  txtn_ = findChild<QLineEdit*>(QStringLiteral("TXTN"));
  txtph_ = findChild<QLineEdit*>(QStringLiteral("TXTPH"));
  txtad_ = findChild<QLineEdit*>(QStringLiteral("TXTAD"));
}

void Form1::ConnectEvents() {
  struct Click {
    const char* button;
    void (Form1::*handler)();
  };
  static constexpr Click kClicks[] = {
      {"CMFRIST", &Form1::CMFRIST_Click}, {"CMNEXT", &Form1::CMNEXT_Click},
      {"CMPRIV", &Form1::CMPRIV_Click},   {"CMLAST", &Form1::CMLAST_Click},
      {"CMADD", &Form1::CMADD_Click},     {"CMDEL", &Form1::CMDEL_Click},
      {"CMUP", &Form1::CMUP_Click},       {"CMRE", &Form1::CMRE_Click},
  };
  for (const Click& click : kClicks) {
    connect(findChild<QPushButton*>(QLatin1String(click.button)), &QPushButton::clicked, this,
            click.handler);
  }
  // textChanged: typing, deleting, cutting, pasting, and a program's write of a different text.
  connect(txtn_, &QLineEdit::textChanged, this, &Form1::TXTN_Change);
}

void Form1::ChainTabOrder() {
  // The table runs in tab index order; labels and the frame take no focus.
  QWidget* previous = nullptr;
  for (const ControlLayout& control : FormLayout()) {
    if (control.kind == ControlKind::Label || control.kind == ControlKind::Frame) continue;
    QWidget* widget = findChild<QWidget*>(ToQString(control.name));
    if (previous != nullptr) setTabOrder(previous, widget);
    previous = widget;
  }
}

// ---- The phone book -------------------------------------------------------------------------

store::Connection& Form1::PhoneConnection() {
  if (!phone_connection_) phone_connection_ = std::make_unique<store::Connection>();
  return *phone_connection_;
}

store::Recordset& Form1::PhoneCursor() {
  if (!phone_cursor_) phone_cursor_ = std::make_unique<store::Recordset>();
  return *phone_cursor_;
}

const store::Field& Form1::FieldHandle(std::size_t field) {
  auto& handle = field_handles_.at(field);
  if (!handle) handle = PhoneCursor().GetFields().Item(kFieldNames.at(field));
  return *handle;
}

QString Form1::DatabasePath() const {
  return QDir::toNativeSeparators(program_directory_() + QDir::separator() +
                                  QStringLiteral("db1.mdb"));
}

void Form1::Load() {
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
  for (std::size_t f = 0; f < entry.fields.size(); ++f) {
    entry.fields[f] = Text(FieldHandle(f).GetValue());
  }
  return entry;
}

void Form1::ShowOnRecordTab(const EntryTexts& entry) {
  for (std::size_t f = 0; f < record_boxes_.size(); ++f) {
    record_boxes_[f]->setText(entry.fields[f]);
    // As the box holds it, so that only the user's own changes count as changes.
    shown_.fields[f] = record_boxes_[f]->text();
  }
}

void Form1::ShowRecord() {
  ShowOnRecordTab(ReadCurrentEntry());
}

void Form1::ShowRecordOrEmpty() {
  if (PhoneCursor().RecordCount() == 0) {
    ShowOnRecordTab(EntryTexts{});
  } else {
    ShowRecord();
  }
}

void Form1::ShowSearchResult(const EntryTexts& entry) {
  // The found name is the text the box already holds: writing it again would move the caret,
  // drop the undo history and start another search.
  if (txtn_->text() != entry.fields[kName]) txtn_->setText(entry.fields[kName]);
  txtph_->setText(entry.fields[1]);
  txtad_->setText(entry.fields[2]);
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
  const std::optional<Failure> failure = Attempt([&] { body(stage); });
  if (!failure) return;
  if (stage == Stage::Writing && failure->kind == store::ErrorKind::Conflict) {
    RereadAfterConflict();
  }
  if (stage == Stage::Rereading && command != EditCommand::Refresh) {
    // The write is stored and the cursor stands on its entry: show it as stored.
    RunSilently([&] { ShowRecordOrEmpty(); });
  }
  if (const std::optional<Report> report = DescribeEditFailure(command, stage, *failure)) {
    reporter_(*report);
  }
}

void Form1::RereadAfterConflict() {
  // Re-read, so that the next Edit compares the boxes with the entry as it now stands and stores
  // the typed texts over the other program's change; the boxes keep what the user typed.
  RunSilently([&] {
    store::Recordset& cursor = PhoneCursor();
    const std::int64_t entry = cursor.CurrentRowId();
    cursor.Requery(store::adOptionUnspecified);
    if (!cursor.Eof() && cursor.CurrentRowId() == entry) {
      shown_ = ReadCurrentEntry();
      return;
    }
    // The entry went meanwhile and the cursor moved on: show the entry it stands on now, so no
    // later command acts on an entry other than the one shown.
    ShowRecordOrEmpty();
  });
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
    for (std::size_t f = 0; f < typed.size(); ++f) {
      typed[f] = record_boxes_[f]->text().toUtf8();
      values[f] = View(typed[f]);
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
  RunReported(EditCommand::Edit, [&](Stage& stage) {
    // Only the fields whose box the user changed: an untouched null stays null, and an untouched
    // text stays byte for byte as stored.
    std::vector<std::string_view> fields;
    std::vector<QByteArray> typed;
    for (std::size_t f = 0; f < record_boxes_.size(); ++f) {
      if (record_boxes_[f]->text() == shown_.fields[f]) continue;
      fields.push_back(kFieldNames[f]);
      typed.push_back(record_boxes_[f]->text().toUtf8());
    }
    std::vector<Value> values(typed.size());
    for (std::size_t i = 0; i < typed.size(); ++i) values[i] = View(typed[i]);
    store::Recordset& cursor = PhoneCursor();
    cursor.Update(fields, values);
    stage = Stage::Rereading;
    cursor.Requery(store::adOptionUnspecified);
    stage = Stage::Showing;
    ShowRecord();
  });
}

void Form1::CMDEL_Click() {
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
  RunSilently([&] {
    const QByteArray wanted = txtn_->text().toUtf8();
    store::Recordset& cursor = PhoneCursor();
    // An empty phone book has nothing to find.
    if (cursor.RecordCount() != 0) {
      cursor.MoveFirst();
      if (cursor.FindForward(FieldHandle(kName), View(wanted))) {
        const EntryTexts found = ReadCurrentEntry();
        ShowSearchResult(found);
        // The record tab shows the entry at the cursor, the one found.
        ShowOnRecordTab(found);
        return;
      }
    }
    // Nothing matches: no other entry's phone or address stays beside the typed name.
    ClearSearchResult();
  });
}

}  // namespace qalvenor::window
