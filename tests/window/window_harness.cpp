/*
 * Drives a real Form1 over a freshly written phone book, feeding it key events and button clicks
 * and reading back what its boxes show. The constructor writes the file, lets the test alter it,
 * and only then loads the window, whose reports collect in a vector. HeldLock holds a transaction
 * on the file over a second SQLite connection. A message box blocks the code that opened it, so
 * MessageBoxAnswerer works from a timer that must be running before that call.
 */
#include "tests/window/window_harness.h"

#include <sqlite3.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <stdexcept>

#include "window/qt_text.h"

namespace qalvenor::testing {
namespace {

store::ConnectionOptions ThroughFileLayer(std::string_view vfs) {
  store::ConnectionOptions options;
  options.file_layer = vfs;
  return options;
}

}  // namespace

// The shorter constructors delegate to the one that takes ConnectionOptions, so the set-up order
// is written once.
FormHarness::FormHarness(const std::vector<Entry>& entries)
    : FormHarness(entries, [](const std::filesystem::path&) {}) {}

FormHarness::FormHarness(const std::vector<Entry>& entries,
                         const std::function<void(const std::filesystem::path&)>& beforeLoad)
    : FormHarness(entries, beforeLoad, std::string_view()) {}

FormHarness::FormHarness(const std::vector<Entry>& entries,
                         const std::function<void(const std::filesystem::path&)>& beforeLoad,
                         std::string_view vfs)
    : FormHarness(entries, beforeLoad, ThroughFileLayer(vfs)) {}

FormHarness::FormHarness(const std::vector<Entry>& entries,
                         const std::function<void(const std::filesystem::path&)>& beforeLoad,
                         store::ConnectionOptions options)
    : file_(dir_ / "db1.mdb"), form_(FormOver(dir_.path(), std::move(options))) {
  // The window was made in the initializer list from the directory alone, so the file need not
  // exist until here. It is then altered before anything reads it, and the reporter is set before
  // Load so that reports made while loading are caught too.
  CreatePhoneBook(file_, entries);
  beforeLoad(file_);
  form_->SetReporter([this](const window::Report& report) { reports_.push_back(report); });
  form_->Load();
}

std::unique_ptr<window::Form1> FormOver(const std::filesystem::path& directory,
                                        store::ConnectionOptions options) {
  const QString dir = QString::fromStdU16String(directory.u16string());
  // The lambda holds its own copy of the directory, so the window can ask for it after this
  // function has returned.
  return std::make_unique<window::Form1>([dir] { return dir; }, std::move(options));
}

char* toString(const Shown& shown) {
  // The three-argument arg() substitutes in one pass, so a name that itself holds "%2" is printed
  // as it is. The result comes from qstrdup, and QtTest frees it with delete[].
  const QString text = QStringLiteral("[%1 | %2 | %3]").arg(shown.name, shown.phone, shown.address);
  return qstrdup(text.toUtf8().constData());
}

// Gives null when the form has no QLineEdit of that object name. The methods below use the result
// unchecked, so a name must match the form's exactly, odd spellings included.
QLineEdit* FormHarness::Box(const char* name) const {
  return form_->findChild<QLineEdit*>(QLatin1String(name));
}

QPushButton* FormHarness::Button(const char* name) const {
  return form_->findChild<QPushButton*>(QLatin1String(name));
}

void FormHarness::Click(const char* button) {
  Button(button)->click();
}

Shown FormHarness::RecordTab() const {
  return {Box("txtNAME")->text(), Box("txtPHON")->text(), Box("txtADDERSS")->text()};
}

Shown FormHarness::SearchTab() const {
  return {Box("TXTN")->text(), Box("TXTPH")->text(), Box("TXTAD")->text()};
}

void FormHarness::TypeIntoRecordTab(const Shown& texts) {
  // Replaces each box's text as a user would: select all, then type.
  const std::array<std::pair<const char*, const QString*>, 3> boxes = {
      {{"txtNAME", &texts.name}, {"txtPHON", &texts.phone}, {"txtADDERSS", &texts.address}}};
  for (const auto& [name, text] : boxes) {
    QLineEdit* box = Box(name);
    box->selectAll();
    box->del();
    // An empty text sends no keys and leaves the box cleared.
    TypeText(box, *text);
  }
}

// The box changes a step at a time: searching for "ab" over "c" takes it through "", "a" and "ab".
void FormHarness::Search(const QString& text) {
  QLineEdit* box = Box("TXTN");
  box->setFocus();
  if (!box->text().isEmpty()) {
    box->selectAll();
    box->del();
  }
  // Deleting from an already empty box changes nothing, so one character is typed first to give
  // the backspace something to remove.
  if (text.isEmpty()) {
    // The empty text is searched for when the last character goes.
    TypeText(box, QStringLiteral("x"));
    PressBackspace(box);
    return;
  }
  TypeText(box, text);
}

std::optional<std::int64_t> FormHarness::CursorEntry() {
  store::Recordset& cursor = form_->PhoneCursor();
  // Past the last entry there is no row to ask for an identity, so the end is tested first.
  if (cursor.Eof()) return std::nullopt;
  return cursor.CurrentRowId();
}

QString Message(std::u16string_view text) {
  return window::ToQString(text);
}

QString Q(const std::string& utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// A missing value becomes a null QString, which == treats as equal to an empty one; only isNull()
// tells them apart.
QString Q(const std::optional<std::string>& utf8) {
  return utf8 ? Q(*utf8) : QString();
}

struct HeldLock::Connection {
  sqlite3* db = nullptr;
  // Closing a null handle does nothing. This also runs when HeldLock's constructor throws:
  // ~HeldLock is skipped then, but the finished connection_ member is still destroyed.
  ~Connection() { sqlite3_close(db); }
};

HeldLock::HeldLock(const std::filesystem::path& file, const char* begin)
    : connection_(std::make_unique<Connection>()) {
  // Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty database. The begin
  // statement runs only if the open succeeded.
  if (sqlite3_open_v2(file.c_str(), &connection_->db, SQLITE_OPEN_READWRITE, nullptr) !=
          SQLITE_OK ||
      sqlite3_exec(connection_->db, begin, nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("cannot lock the phone book: ") +
                             sqlite3_errmsg(connection_->db));
  }
}

HeldLock::~HeldLock() {
  Release();
}

void HeldLock::Release() {
  // The connection is reset after the first release, so the destructor may follow an explicit
  // Release without harm.
  if (!connection_) return;
  sqlite3_exec(connection_->db, "ROLLBACK", nullptr, nullptr, nullptr);
  connection_.reset();
}

// The events carry the character as text under an unknown key code. sendEvent delivers at once, so
// the widget has handled each key before the next is made.
void TypeText(QWidget* widget, const QString& text) {
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &release);
  }
}

void PressBackspace(QWidget* widget, int times) {
  for (int i = 0; i < times; ++i) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
  }
}

namespace {

// Shows a message box's details with its button and presses Tab until the details box has the
// focus, a few times round the box at most.
bool DetailsReachedByTab(QMessageBox* box) {
  auto* details = box->findChild<QTextEdit*>();
  if (details == nullptr) return false;
  // The details button is no answer: its role is an action, or none.
  for (QPushButton* button : box->findChildren<QPushButton*>()) {
    const QMessageBox::ButtonRole role = box->buttonRole(button);
    if (role == QMessageBox::ActionRole || role == QMessageBox::InvalidRole) button->click();
  }
  if (!details->isVisible()) return false;
  // focusWidget() answers for the active window, so the box has to be active before its focus can
  // be followed.
  QApplication::setActiveWindow(box);
  for (int press = 0; press < 10; ++press) {
    // The focus is looked at before each press, so details that already have it need none. With no
    // focus at all, the Tab goes to the box itself. Ten rounds bound the loop if the details are
    // never reached.
    QWidget* focus = QApplication::focusWidget();
    if (focus == details) return true;
    QTest::keyClick(focus != nullptr ? focus : box, Qt::Key_Tab);
  }
  return false;
}

}  // namespace

// Looks for an active modal QMessageBox every 5 ms. The timer still fires while the box blocks its
// caller, because the box runs an event loop of its own. Other modal widgets are passed over and
// the polling goes on.
class MessageBoxAnswerer::Poller : public QTimer {
 public:
  explicit Poller(MessageBoxAnswerer* owner) {
    setInterval(5);
    connect(this, &QTimer::timeout, this, [this, owner] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      owner->text_ = box->text();
      owner->informative_ = box->informativeText();
      owner->detailed_ = box->detailedText();
      owner->icon_ = box->icon();
      if (!owner->detailed_.isEmpty()) owner->details_reached_ = DetailsReachedByTab(box);
      owner->answered_ = true;
      // Stopping first limits an answerer to one box; a second box needs a new answerer. The texts
      // are copied before accept(), since the box's owner may destroy it once it closes.
      stop();
      box->accept();
    });
    start();
  }
};

// The timer starts before the members after poller_ are initialized, which works because it can
// fire only once an event loop runs.
MessageBoxAnswerer::MessageBoxAnswerer() : poller_(std::make_unique<Poller>(this)) {}
// Defined here because Poller is an incomplete type in the header. Destroying it ends the polling,
// so an answerer that met no box leaves no timer behind.
MessageBoxAnswerer::~MessageBoxAnswerer() = default;

}  // namespace qalvenor::testing
