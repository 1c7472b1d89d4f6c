#include <QApplication>
#include <exception>
#include <iostream>

#include "window/application_setup.h"
#include "window/form1.h"
#include "window/startup_failure.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  qalvenor::window::PrepareApplication(app);
  qalvenor::window::Form1 form;
  try {
    form.Load();
  } catch (const std::exception& error) {
    return qalvenor::window::ReportStartupFailure(error, std::cerr);
  }
  form.show();
  return QApplication::exec();
}
