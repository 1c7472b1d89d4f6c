/*
 * Starts the phone book window and turns the outcome into an exit status. --help and --version are
 * answered first, without Qt. Otherwise the QApplication is made before the form, and the form is
 * shown only after Load() has returned. An exception from Load() goes to ReportStartupFailure,
 * whose result becomes the status; after a good load it is the event loop's.
 */
#include <QApplication>
#include <cstring>
#include <exception>
#include <iostream>

#include "window/application_setup.h"
#include "window/form1.h"
#include "window/program_files.h"
#include "window/startup_failure.h"
#include "window/table_read_watch.h"

namespace {

constexpr const char* kHelp =
    "Usage: qalvenor [--help | --version]\n"
    "\n"
    "The phone book: names, phone numbers and addresses, one entry at a time, in an Arabic\n"
    "right-to-left window. It opens the phone book db1.mdb in its folder: the folder of the\n"
    "program itself, or, where the program is installed into the system (/usr/bin), the folder\n"
    "qalvenor in the user's data folder ($XDG_DATA_HOME, by default ~/.local/share). It never makes\n"
    "the phone book: qalvenor-db create or qalvenor-db sample does. Every change is written to\n"
    "the phone book the moment its button is pressed.\n"
    "\n"
    "Options:\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Other arguments are Qt's own (for instance -platform offscreen).\n"
    "\n"
    "Exit status: 0 when the window was closed, 1 when the phone book could not be opened (the\n"
    "message says why and what to do next).\n";

// Answers --help and --version before the window system is asked for a display, so that they
// work in a terminal without one; returns false where the window is to be shown.
bool AnsweredWithoutWindow(int argc, char* argv[], int& status) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::cout << kHelp;
    } else if (std::strcmp(argv[i], "--version") == 0) {
      std::cout << "qalvenor " QALVENOR_VERSION "\n";
    } else {
      // Other arguments are passed over, so the first of the two options decides wherever it
      // stands: -platform offscreen --version prints the version.
      continue;
    }
    // A failed write, such as to a full disk, may show only at the flush, and then gives status 1.
    status = std::cout.flush() ? 0 : 1;
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char* argv[]) {
  // status is read only after a true return, which has set it.
  if (int status = 0; AnsweredWithoutWindow(argc, argv, status)) return status;
  QApplication app(argc, argv);
  qalvenor::window::PrepareApplication(app);
  qalvenor::window::Form1 form;
  try {
    form.Load();
  } catch (const std::exception& error) {
    const auto files = qalvenor::window::ProgramFilesIn(qalvenor::window::ProgramFolder());
    return qalvenor::window::ReportStartupFailure(error, files, std::cerr);
  }
  form.show();
  qalvenor::window::WatchTableRead(form, std::cerr);
  return QApplication::exec();
}
