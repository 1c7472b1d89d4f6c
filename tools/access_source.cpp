#include "tools/access_source.h"

#include <mdbtools.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tools/errors.h"
#include "tools/phone_book_file.h"
#include "tools/text.h"

namespace qalvenor::tools {
namespace {

// The longest text read whole. A memo holds at most 65,535 characters when typed into Access;
// in UTF-8 those need at most three bytes each.
constexpr std::size_t kBindSize = 256 * 1024;

// libmdb keeps the row's flags in the top bits of a row offset; these bits are the offset.
constexpr int kRowOffsetMask = 0x1fff;

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1));

// The file's first bytes say Jet 3 (pages of 2 KiB) or Jet 4 and later (4 KiB); every Access file
// is a whole number of pages, so a file that is not was cut short.
void CheckIsWholeAccessFile(const std::string& path) {
  switch (KindOfFile(path)) {
    case FileKind::Missing:
      throw ToolError(Quoted(path) + " does not exist");
    case FileKind::NotARegularFile:
      throw ToolError(Quoted(path) + " is not a regular file");
    case FileKind::Unreadable:
      throw ToolError(Quoted(path) + " cannot be read (no permission, or the disk failed)");
    case FileKind::Sqlite:
      throw ToolError(Quoted(path) +
                      " is an SQLite database, not an Access file: if it is a phone book, the "
                      "program opens it as it is ('qalvenor-db check' tells)");
    case FileKind::Empty:
    case FileKind::Other:
      throw ToolError(Quoted(path) +
                      " is not an Access-format file: it does not begin as a Jet database does");
    case FileKind::Access:
      break;
  }
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  std::array<char, 0x15> head{};
  in.read(head.data(), head.size());
  const std::uintmax_t page = head[0x14] == 0 ? 2048 : 4096;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(PathFromUtf8(path), ec);
  if (ec || size < 2 * page || size % page != 0) {
    throw ToolError(Quoted(path) + " is an Access-format file that is cut short (" +
                    std::to_string(size) + " bytes, not a whole number of " + std::to_string(page) +
                    "-byte pages)");
  }
}

class MdbFile {
 public:
  explicit MdbFile(const std::string& path) : path_(path) {
    // Without MDB_WRITABLE, libmdb opens the file for reading only.
    mdb_ = mdb_open(path.c_str(), MDB_NOFLAGS);
    if (mdb_ == nullptr)
      throw ToolError("libmdb cannot open " + Quoted(path) + " as an Access file");
  }
  ~MdbFile() { mdb_close(mdb_); }
  MdbFile(const MdbFile&) = delete;
  MdbFile& operator=(const MdbFile&) = delete;

  MdbHandle* get() const noexcept { return mdb_; }
  bool IsJet3() const noexcept { return mdb_->f->jet_version == MDB_VER_JET3; }

  // libmdb decodes Jet 3 text from the code page that its environment names, Windows-1252 when
  // none; these files are decoded from the code page chosen here instead.
  void DecodeJet3TextFrom(const std::string& charset) {
    const iconv_t in = iconv_open("UTF-8", charset.c_str());
    const iconv_t out = iconv_open(charset.c_str(), "UTF-8");
    if (in == kNoConverter || out == kNoConverter) {
      if (in != kNoConverter) iconv_close(in);
      if (out != kNoConverter) iconv_close(out);
      throw ToolError("the code page " + Quoted(charset) + " is not known to this system");
    }
    mdb_iconv_close(mdb_);
    mdb_->iconv_in = in;
    mdb_->iconv_out = out;
  }

 private:
  std::string path_;
  MdbHandle* mdb_;
};

class MdbTable {
 public:
  explicit MdbTable(MdbTableDef* table) : table_(table) {}
  ~MdbTable() { mdb_free_tabledef(table_); }
  MdbTable(const MdbTable&) = delete;
  MdbTable& operator=(const MdbTable&) = delete;
  MdbTableDef* get() const noexcept { return table_; }

 private:
  MdbTableDef* table_;
};

std::vector<MdbCatalogEntry*> UserTables(MdbHandle* mdb) {
  std::vector<MdbCatalogEntry*> tables;
  for (unsigned i = 0; i < mdb->num_catalog; ++i) {
    auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
    if (entry->object_type == MDB_TABLE && mdb_is_user_table(entry)) tables.push_back(entry);
  }
  return tables;
}

MdbTableDef* OpenTable(MdbHandle* mdb, const std::string& path, const std::string& name) {
  if (mdb_read_catalog(mdb, MDB_TABLE) == nullptr) {
    throw ToolError("libmdb cannot read the list of tables of " + Quoted(path));
  }
  std::string names;
  for (MdbCatalogEntry* entry : UserTables(mdb)) {
    if (EqualsIgnoringCase(entry->object_name, name)) {
      MdbTableDef* table = mdb_read_table(entry);
      if (table == nullptr || mdb_read_columns(table) == nullptr) {
        if (table != nullptr) mdb_free_tabledef(table);
        throw ToolError("libmdb cannot read the table \"" + name + "\" of " + Quoted(path));
      }
      return table;
    }
    names += (names.empty() ? "\"" : ", \"") + std::string(entry->object_name) + "\"";
  }
  throw ToolError(Quoted(path) + " has no table \"" + name + "\" (its tables: " +
                  (names.empty() ? "none" : names) + "); name one with --table");
}

MdbColumn* ColumnAt(MdbTableDef* table, std::size_t index) {
  return static_cast<MdbColumn*>(g_ptr_array_index(table->columns, static_cast<unsigned>(index)));
}

void CheckIsReadableAsText(const MdbColumn* column, const std::string& path) {
  if (column->col_type == MDB_OLE || column->col_type == MDB_BINARY ||
      column->col_type == MDB_COMPLEX) {
    throw ToolError("the column \"" + std::string(column->name) + "\" of " + Quoted(path) +
                    " holds binary data (" +
                    (column->col_type == MDB_OLE ? "an OLE object" : "bytes") + "), not text");
  }
}

// The three chosen columns, bound to buffers that every fetched row fills.
class BoundColumns {
 public:
  BoundColumns(MdbTableDef* table, const ColumnIndexes& indexes, const std::string& path)
      : indexes_(indexes) {
    for (std::size_t f = 0; f < indexes.size(); ++f) {
      if (!indexes[f]) continue;
      MdbColumn* column = ColumnAt(table, *indexes[f]);
      CheckIsReadableAsText(column, path);
      buffers_[f].assign(kBindSize, '\0');
      if (mdb_bind_column(table, static_cast<int>(*indexes[f]) + 1, buffers_[f].data(),
                          &lengths_[f]) == -1) {
        throw ToolError("libmdb cannot read the column \"" + std::string(column->name) + "\" of " +
                        Quoted(path));
      }
      is_bool_[f] = column->col_type == MDB_BOOL;
    }
  }

  const ColumnIndexes& indexes() const noexcept { return indexes_; }
  bool IsBool(std::size_t f) const noexcept { return is_bool_[f]; }
  std::size_t Length(std::size_t f) const noexcept { return static_cast<std::size_t>(lengths_[f]); }
  std::string_view Text(std::size_t f) const noexcept { return {buffers_[f].data(), Length(f)}; }

 private:
  ColumnIndexes indexes_;
  std::array<std::vector<char>, 3> buffers_;
  std::array<int, 3> lengths_{};
  std::array<bool, 3> is_bool_{};
};

class AccessReader {
 public:
  AccessReader(const std::string& path, const AccessOptions& options, EntrySink& sink)
      : path_(path), options_(options), sink_(sink), file_(path) {}

  void Read() {
    ChooseCodePage();
    mdb_set_bind_size(file_.get(), kBindSize);
    MdbTable table(OpenTable(file_.get(), path_, options_.table));
    table_name_ = table.get()->name;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < table.get()->num_cols; ++i)
      names.emplace_back(ColumnAt(table.get(), i)->name);
    const BoundColumns columns(table.get(), ResolveColumns(options_.columns, names, path_), path_);
    ReadRows(table.get(), columns);
  }

 private:
  void ChooseCodePage() {
    if (!file_.IsJet3()) {
      if (options_.code_page) {
        sink_.Note(
            "the text of a Jet 4 (Access 2000 and later) file is Unicode; --code-page does "
            "not apply to it");
      }
      return;
    }
    file_.DecodeJet3TextFrom(
        CharsetName(options_.code_page.value_or(std::string(kDefaultJet3CodePage))));
  }

  void ReadRows(MdbTableDef* table, const BoundColumns& columns) {
    MdbHandle* mdb = file_.get();
    std::vector<MdbField> fields(std::max<std::size_t>(table->num_cols, MDB_MAX_COLS));
    mdb_rewind_table(table);
    std::uint64_t row = 0;
    while (mdb_fetch_row(table) != 0) {
      ++row;
      FindNulls(mdb, table, fields, row);
      std::array<Value, 3> values;
      for (std::size_t f = 0; f < values.size(); ++f) {
        if (!columns.indexes()[f]) continue;
        const std::size_t index = *columns.indexes()[f];
        if (fields[index].is_null != 0 && !columns.IsBool(f)) continue;
        if (columns.Length(f) + 1 >= kBindSize) {
          throw RowFailure(row, "holds a text in the column \"" +
                                    std::string(ColumnAt(table, index)->name) +
                                    "\" too long to read whole");
        }
        values[f] = columns.Text(f);
      }
      sink_.Add({values[0], values[1], values[2]});
      sink_.Reached(row, table->num_rows);
    }
  }

  // libmdb gives a null field as an empty text. The row it just fetched is still on its current
  // page; taking it apart again gives each field's null flag. (A yes/no column keeps its value in
  // that flag and is never null.)
  void FindNulls(MdbHandle* mdb, MdbTableDef* table, std::vector<MdbField>& fields,
                 std::uint64_t row) {
    int start = 0;
    std::size_t size = 0;
    if (table->cur_row == 0 ||
        mdb_find_row(mdb, static_cast<int>(table->cur_row) - 1, &start, &size) != 0 ||
        mdb_crack_row(table, start & kRowOffsetMask, size, fields.data()) <= 0) {
      throw RowFailure(row, "cannot be read");
    }
  }

  ToolError RowFailure(std::uint64_t row, const std::string& what) const {
    return ToolError(Quoted(path_) + ", table \"" + table_name_ + "\", row " + std::to_string(row) +
                     ", " + what);
  }

  const std::string& path_;
  const AccessOptions& options_;
  EntrySink& sink_;
  MdbFile file_;
  std::string table_name_;
};

}  // namespace

void ReadAccess(const std::string& path, const AccessOptions& options, EntrySink& sink) {
  CheckIsWholeAccessFile(path);
  AccessReader reader(path, options, sink);
  reader.Read();
}

}  // namespace qalvenor::tools
