// Writing CSV, which every build has; reading it (csv_format.cpp) needs libcsv.
#include "tools/csv_format.h"

namespace qalvenor::tools {
namespace {

// A text in quotes, each quote in it doubled; a null adds nothing.
void AppendField(std::string& out, const Value& field) {
  if (!field) return;
  out += '"';
  for (const char c : *field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

std::string CsvHeader() {
  std::string header;
  AppendField(header, "Name");
  header += ',';
  AppendField(header, "phon");
  header += ',';
  AppendField(header, "ADDERSS");
  header += "\r\n";
  return header;
}

std::string CsvRecord(const EntryView& entry) {
  std::string record;
  AppendField(record, entry.name);
  record += ',';
  AppendField(record, entry.phone);
  record += ',';
  AppendField(record, entry.address);
  record += "\r\n";
  return record;
}

}  // namespace qalvenor::tools
