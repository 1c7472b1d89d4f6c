#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <string>
#include <string_view>

#include "store/entry.h"

// Turning the program's texts into Qt's and back, in one place.
namespace qalvenor::window {

// A caption or message, written as UTF-16 or as Latin-1 (the controls' names).
QString ToQString(std::u16string_view text);
QString ToQString(std::string_view latin1);

// A stored value as a box shows it: its UTF-8 text, or an empty text for null.
QString BoxText(Value value);
QString BoxText(const std::optional<std::string>& value);

// The bytes of a text converted with QString::toUtf8, as the store takes them.
std::string_view BytesOf(const QByteArray& bytes);

}  // namespace qalvenor::window
