#include <QApplication>
#include <QCoreApplication>
#include <exception>
#include <iostream>

#include "window/application_setup.h"
#include "window/form1.h"
#include "window/program_files.h"
#include "window/startup_failure.h"
#include "window/table_read_watch.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  qalvenor::window::PrepareApplication(app);
  qalvenor::window::Form1 form;
  try {
    form.Load();
  } catch (const std::exception& error) {
    const auto files = qalvenor::window::ProgramFilesIn(QCoreApplication::applicationDirPath());
    return qalvenor::window::ReportStartupFailure(error, files, std::cerr);
  }
  form.show();
  qalvenor::window::WatchTableRead(form, std::cerr);
  return QApplication::exec();
}
