#pragma once

#include <QString>

namespace qalvenor::window {

// The files beside the program: the phone book it opens, and the companion command that makes,
// imports and checks phone books.
struct ProgramFiles {
  QString phoneBook;
  QString companion;
};

// The files in the program's directory (a build tree keeps the companion in its "tools" folder).
ProgramFiles ProgramFilesIn(const QString& programDirectory);

// The argument quoted for a POSIX shell: whatever it holds (spaces, quotes, "$", newlines), the
// shell passes it on unchanged and expands nothing in it.
QString ShellQuoted(const QString& argument);

}  // namespace qalvenor::window
