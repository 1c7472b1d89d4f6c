/*
 * Converts between the program's string types and Qt's, passing lengths explicitly so that no text
 * needs a terminating null.
 */
#include "window/qt_text.h"

namespace qalvenor::window {

QString ToQString(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

QString ToQString(std::string_view latin1) {
  return QString::fromLatin1(latin1.data(), static_cast<qsizetype>(latin1.size()));
}

QString BoxText(Value value) {
  if (!value) return {};
  return QString::fromUtf8(value->data(), static_cast<qsizetype>(value->size()));
}

QString BoxText(const std::optional<std::string>& value) {
  return value ? BoxText(Value(*value)) : QString();
}

// The view borrows the array's memory, so it is good only while `bytes` lives and stays unchanged.
std::string_view BytesOf(const QByteArray& bytes) {
  return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace qalvenor::window
