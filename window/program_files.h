#pragma once

#include <QString>

namespace qalvenor::window {

// The files beside the program: the phone book it opens, and the companion command that makes,
// imports and checks phone books.
struct ProgramFiles {
  QString phoneBook;
  QString companion;
};

// The folder whose "db1.mdb" the program opens: the program's own folder or, for the program
// installed into the system's programs folder (as a distribution's package does), the user's
// folder "qalvenor" in their data folder ($XDG_DATA_HOME, by default ~/.local/share), made where
// it is missing. Needs the application object.
QString ProgramFolder();

// The files in the program's directory (a build tree keeps the companion in its "tools" folder;
// for the user's folder of an installed program, it lies beside the program).
ProgramFiles ProgramFilesIn(const QString& programDirectory);

// The argument quoted for a POSIX shell: whatever it holds (spaces, quotes, "$", newlines), the
// shell passes it on unchanged and expands nothing in it.
QString ShellQuoted(const QString& argument);

}  // namespace qalvenor::window
