#include "window/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPointer>

#include "window/form1.h"

namespace qalvenor::window {
namespace {

// A text box as a screen reader reads it: its text, caret and selection, and its text attributes
// as one run over the whole text. (The toolkit's own answers with empty runs of length zero, and
// a screen reader that splits the text by those runs drops the last character when it speaks the
// box's line.)
class BoxAccessible : public QAccessibleWidget,
                      public QAccessibleTextInterface,
                      public QAccessibleEditableTextInterface {
 public:
  explicit BoxAccessible(QLineEdit* box) : QAccessibleWidget(box, QAccessible::EditableText) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::EditableTextInterface) {
      return static_cast<QAccessibleEditableTextInterface*>(this);
    }
    return QAccessibleWidget::interface_cast(type);
  }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return Box()->text();
    return QAccessibleWidget::text(t);
  }

  void setText(QAccessible::Text t, const QString& text) override {
    if (t != QAccessible::Value) {
      QAccessibleWidget::setText(t, text);
      return;
    }
    Box()->setText(text);
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    if (Box()->isReadOnly()) {
      state.readOnly = true;
    } else {
      state.editable = true;
    }
    state.selectableText = true;
    return state;
  }

  // ---- Text ----------------------------------------------------------------------------------

  QString attributes(int, int* startOffset, int* endOffset) const override {
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
  }

  QString text(int startOffset, int endOffset) const override {
    return Box()->text().mid(startOffset, endOffset - startOffset);
  }
  int characterCount() const override { return static_cast<int>(Box()->text().size()); }

  int cursorPosition() const override { return Box()->cursorPosition(); }
  void setCursorPosition(int position) override { Box()->setCursorPosition(position); }

  int selectionCount() const override { return Box()->hasSelectedText() ? 1 : 0; }
  void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0 || !Box()->hasSelectedText()) return;
    *startOffset = Box()->selectionStart();
    *endOffset = *startOffset + Box()->selectionLength();
  }
  void addSelection(int startOffset, int endOffset) override {
    setSelection(0, startOffset, endOffset);
  }
  void removeSelection(int selectionIndex) override {
    if (selectionIndex == 0) Box()->deselect();
  }
  void setSelection(int selectionIndex, int startOffset, int endOffset) override {
    if (selectionIndex == 0) Box()->setSelection(startOffset, endOffset - startOffset);
  }

  int offsetAtPoint(const QPoint& point) const override {
    return Box()->cursorPositionAt(Box()->mapFromGlobal(point));
  }

  // The box tells only which caret position is nearest a point: a character is centred where
  // the nearest position turns from the one before it to the one after it.
  QRect characterRect(int offset) const override {
    QLineEdit* box = Box();
    const QString character = text(offset, offset + 1);
    if (offset < 0 || character.isEmpty()) return {};
    const int y = box->height() / 2;
    int previous = box->cursorPositionAt(QPoint(0, y));
    for (int x = 1; x < box->width(); ++x) {
      const int position = box->cursorPositionAt(QPoint(x, y));
      if (std::min(previous, position) == offset && std::max(previous, position) == offset + 1) {
        const QFontMetrics metrics(box->font());
        const int width = metrics.horizontalAdvance(character);
        QRect rect(x - width / 2, (box->height() - metrics.height()) / 2, width, metrics.height());
        rect.moveTo(box->mapToGlobal(rect.topLeft()));
        return rect;
      }
      previous = position;
    }
    return {};
  }

  void scrollToSubstring(int startIndex, int endIndex) override {
    Box()->setCursorPosition(endIndex);
    Box()->setCursorPosition(startIndex);
  }

  // ---- Editing -------------------------------------------------------------------------------

  void deleteText(int startOffset, int endOffset) override {
    Box()->setText(Box()->text().remove(startOffset, endOffset - startOffset));
  }
  void insertText(int offset, const QString& text) override {
    Box()->setText(Box()->text().insert(offset, text));
  }
  void replaceText(int startOffset, int endOffset, const QString& text) override {
    Box()->setText(Box()->text().replace(startOffset, endOffset - startOffset, text));
  }

 private:
  QLineEdit* Box() const { return static_cast<QLineEdit*>(widget()); }
};

QAccessibleInterface* BoxInterface(const QString&, QObject* object) {
  auto* box = qobject_cast<QLineEdit*>(object);
  // A box that hides what is typed keeps the toolkit's interface, which hides it from screen
  // readers too.
  if (box == nullptr || box->echoMode() != QLineEdit::Normal) return nullptr;
  return new BoxAccessible(box);
}

// Screen readers announce the window as a frame (a top-level window with a title bar), by its
// title.
QAccessibleInterface* WindowInterface(const QString&, QObject* object) {
  if (auto* form = qobject_cast<Form1*>(object))
    return new QAccessibleWidget(form, QAccessible::Window);
  return nullptr;
}

// What the window has a screen reader say: a notification that is nowhere on screen, named by
// the text, that reports itself shown each time it has something to say. (A screen reader speaks
// a notification that shows, wherever the focus is; the toolkit has no call to say a text.)
class SpokenNotice : public QAccessibleInterface {
 public:
  void Show(QWidget* window, const QString& text) {
    window_ = window;
    text_ = text;
    QAccessibleEvent shown(this, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
  }

  bool isValid() const override { return true; }
  QObject* object() const override { return nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override {
    return window_ ? QAccessible::queryAccessibleInterface(window_.data()) : nullptr;
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text t) const override {
    return t == QAccessible::Name ? text_ : QString();
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override { return {}; }
  QAccessible::Role role() const override { return QAccessible::Notification; }
  QAccessible::State state() const override { return {}; }

 private:
  QPointer<QWidget> window_;
  QString text_;
};

}  // namespace

void InstallAccessibleInterfaces() {
  static const bool installed = [] {
    QAccessible::installFactory(WindowInterface);
    QAccessible::installFactory(BoxInterface);
    return true;
  }();
  (void)installed;
}

void Announce(const QString& text) {
  QWidget* focus = QApplication::focusWidget();
  if (focus == nullptr || text.isEmpty() || !QAccessible::isActive()) return;
  static SpokenNotice* const notice = [] {
    auto* made = new SpokenNotice;
    // The toolkit's cache owns it from here on.
    QAccessible::registerAccessibleInterface(made);
    return made;
  }();
  notice->Show(focus->window(), text);
}

}  // namespace qalvenor::window
