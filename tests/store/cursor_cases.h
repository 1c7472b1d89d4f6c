#pragma once

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/store/book.h"

namespace qalvenor::testing {

// A phone book on one engine as the cursor cases reach it: made, changed by another program and
// read back behind the cursor's back.
class CursorEngine {
 public:
  virtual ~CursorEngine() = default;
  virtual void Make(const std::filesystem::path& file, const std::vector<Entry>& entries) = 0;
  // Another program's SQL on the stored table, with {T} for the table: SQL both engines take.
  virtual void Other(const std::filesystem::path& file, std::string sql) = 0;
  virtual std::vector<Entry> Stored(const std::filesystem::path& file) = 0;
  // All that was stored, to show that a refused write changed nothing at all.
  virtual std::string Everything(const std::filesystem::path& file) = 0;
  // How the cursor's messages name the stored table.
  virtual std::string Place(const std::filesystem::path& file) = 0;
};

// An engine for the cases: `start` gives one, or fails or skips the case where the engine cannot
// be reached.
struct EngineUnderTest {
  const char* name;
  void (*start)(std::unique_ptr<CursorEngine>& engine);
};
inline void PrintTo(const EngineUnderTest& engine, std::ostream* out) {
  *out << engine.name;
}
inline std::string EngineName(const ::testing::TestParamInfo<EngineUnderTest>& info) {
  return info.param.name;
}

// The cursor's cases that hold on every engine; each engine's suite instantiates them with
// INSTANTIATE_TEST_SUITE_P(<Engine>, CursorCases, ::testing::Values(...), EngineName).
class CursorCases : public ::testing::TestWithParam<EngineUnderTest> {
 protected:
  void SetUp() override { GetParam().start(engine_); }

  void Make(const std::vector<Entry>& entries) { engine_->Make(file_, entries); }
  void Other(const std::string& sql) { engine_->Other(file_, sql); }
  std::vector<Entry> Stored() { return engine_->Stored(file_); }
  std::string Everything() { return engine_->Everything(file_); }
  std::string Place() { return engine_->Place(file_); }

  TempDir dir_;
  std::filesystem::path file_ = dir_ / "db1.mdb";
  std::unique_ptr<CursorEngine> engine_;
};

}  // namespace qalvenor::testing
