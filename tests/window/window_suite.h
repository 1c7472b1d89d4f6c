#pragma once

#include <QObject>
#include <memory>

namespace qalvenor::testing {

// The window's suites are one program: each suite, a QObject whose private slots are its tests,
// is registered under a name, and the program runs the one named by its first argument, so that
// each still runs in a process of its own.
using SuiteMaker = std::unique_ptr<QObject> (*)();
bool RegisterWindowSuite(const char* name, SuiteMaker make);

}  // namespace qalvenor::testing

// In place of QTEST_MAIN(Class), in the suite's own file.
#define QALVENOR_WINDOW_SUITE(Class, name)                                                 \
  static const bool registered_##Class = ::qalvenor::testing::RegisterWindowSuite(         \
      name, []() -> std::unique_ptr<QObject> { return std::make_unique<Class>(); })
