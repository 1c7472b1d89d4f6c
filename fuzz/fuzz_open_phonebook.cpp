// libFuzzer target: opens an arbitrary file as a phone book through the store and loads it the way
// the program does (open, read every entry by field, walk back, re-read). Refusing the file with
// the store's own error is the expected outcome for most inputs; anything else (a crash, a
// sanitizer report, another exception escaping) is a finding.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "store/connection.h"
#include "store/error.h"
#include "store/recordset.h"

namespace {

namespace fs = std::filesystem;
namespace store = qalvenor::store;
using qalvenor::Value;

// Every input starts alone: no journal or WAL file of an earlier input lies beside it.
void WriteInput(const fs::path& file, const std::uint8_t* data, std::size_t size) {
  std::error_code ignored;
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    fs::remove(file.string() + suffix, ignored);
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::size_t ReadEveryField(store::Recordset& cursor) {
  std::size_t bytes = 0;
  if (cursor.Eof()) return bytes;
  const store::Fields fields = cursor.GetFields();
  const store::Field name = fields.Item("Name");
  for (cursor.MoveFirst(); !cursor.Eof(); cursor.MoveNext()) {
    for (std::size_t f = 0; f < fields.Count(); ++f) {
      const Value value = fields.Item(f).GetValue();
      if (value) bytes += value->size();
    }
  }
  // Back from the last entry to the first, as Previous does.
  cursor.MoveLast();
  for (;;) {
    bytes += name.GetValue().value_or("").size();
    try {
      cursor.MovePrevious();
    } catch (const store::StoreError& e) {
      if (e.kind() != store::ErrorKind::AtFirstEntry) throw;
      break;
    }
  }
  return bytes;
}

void OpenAndLoad(const fs::path& file) {
  store::ConnectionOptions options;
  options.busy_timeout_ms = 0;
  store::Connection connection(options);
  connection.SetProvider(store::kEngineProvider);
  connection.Open(file.string(), "", "", store::adConnectUnspecified);
  store::Recordset cursor;
  cursor.Open("PHON", connection, store::adOpenStatic, store::adLockPessimistic,
              store::adCmdUnspecified);
  ReadEveryField(cursor);
  cursor.Requery(store::adOptionUnspecified);
  ReadEveryField(cursor);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path file = qalvenor::fuzz::ScratchFolder() / "db1.mdb";
  WriteInput(file, data, size);
  try {
    OpenAndLoad(file);
  } catch (const store::StoreError&) {
    // A refused or damaged file, reported by the store: what it should do.
  }
  return 0;
}
