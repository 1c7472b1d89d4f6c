// Runs one of the window's suites: window_tests SUITE [QtTest's options...].
#include <QApplication>
#include <QTest>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/window/window_suite.h"

namespace qalvenor::testing {
namespace {

std::map<std::string, SuiteMaker>& Suites() {
  static std::map<std::string, SuiteMaker> suites;
  return suites;
}

int ListSuites(const char* program) {
  std::fprintf(stderr, "usage: %s SUITE [QtTest options]; the suites:", program);
  for (const auto& [name, make] : Suites()) std::fprintf(stderr, " %s", name.c_str());
  std::fprintf(stderr, "\n");
  return 2;
}

}  // namespace

bool RegisterWindowSuite(const char* name, SuiteMaker make) {
  return Suites().emplace(name, make).second;
}

}  // namespace qalvenor::testing

int main(int argc, char* argv[]) {
  using qalvenor::testing::Suites;
  const auto suite = argc > 1 ? Suites().find(argv[1]) : Suites().end();
  if (suite == Suites().end()) return qalvenor::testing::ListSuites(argv[0]);

  // What QTEST_MAIN does, for the suite named, with the suite's name left out of the arguments.
  std::vector<char*> arguments{argv[0]};
  arguments.insert(arguments.end(), argv + 2, argv + argc);
  int count = static_cast<int>(arguments.size());
  QApplication application(count, arguments.data());
  application.setAttribute(Qt::AA_Use96Dpi, true);
  const std::unique_ptr<QObject> tests = suite->second();
  return QTest::qExec(tests.get(), count, arguments.data());
}
