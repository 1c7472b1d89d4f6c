// The sources whose libraries the Windows build does not have: Access files (libmdb, read by a
// confined child process, which needs fork) and CSV files (libcsv). Asking for one is a command
// line this build does not take.
#include "tools/access_source.h"
#include "tools/csv_format.h"
#include "tools/errors.h"
#include "tools/text.h"

namespace qalvenor::tools {
namespace {

[[noreturn]] void NotInThisBuild(const std::string& path, std::string_view kind,
                                 std::string_view library) {
  throw UsageError("this build of qalvenor-db cannot read " + Quoted(path) + ": it reads " +
                   std::string(kind) + " files through " + std::string(library) +
                   ", which it was built without; import vCard files (.vcf), or use the "
                   "Linux build for this file");
}

}  // namespace

void ReadAccess(const std::string& path, const AccessOptions&, EntrySink&) {
  NotInThisBuild(path, "Access", "libmdb");
}

CsvLayout ReadCsv(const std::string& path, const CsvOptions&, EntrySink&) {
  NotInThisBuild(path, "CSV", "libcsv");
}

}  // namespace qalvenor::tools
