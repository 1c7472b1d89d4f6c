#include "tools/access_source.h"

#include <mdbtools.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <vector>

#include "tools/access_pages.h"
#include "tools/confined_child.h"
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

struct FileShape {
  std::uint64_t size = 0;
  std::uint64_t page_size = 0;
};

// The file's first bytes say Jet 3 (pages of 2 KiB) or Jet 4 and later (4 KiB); every Access file
// is a whole number of pages, so a file that is not was cut short.
FileShape CheckIsWholeAccessFile(const std::string& path) {
  const FileKind kind = KindOfFile(path);
  switch (kind) {
    case FileKind::Missing:
    case FileKind::NotARegularFile:
    case FileKind::Unreadable:
      RefuseUnreadable(kind, path);
    case FileKind::Sqlite:
      throw ToolError(Format(Tr("%1 is an SQLite database, not an Access file: if it is a phone "
                                "book, the program opens it as it is ('qalvenor-db check' tells)"),
                             {Quoted(path)}));
    case FileKind::Empty:
    case FileKind::Other:
      throw ToolError(
          Format(Tr("%1 is not an Access-format file: it does not begin as a Jet database does"),
                 {Quoted(path)}));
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
    throw ToolError(Format(Tr("%1 is an Access-format file that is cut short (%2 bytes, not a "
                              "whole number of %3-byte pages)"),
                           {Quoted(path), std::to_string(size), std::to_string(page)}));
  }
  return {size, page};
}

std::string Duration(std::chrono::milliseconds time) {
  return time.count() % 1000 == 0 ? std::to_string(time.count() / 1000) + " s"
                                  : std::to_string(time.count()) + " ms";
}

std::string Size(std::uint64_t bytes) {
  return bytes >= (std::uint64_t{1} << 20) ? std::to_string(bytes >> 20) + " MiB"
                                           : std::to_string(bytes) + " bytes";
}

// ---- What the reading process tells its parent, over a pipe: frames of a type byte, a 32-bit
// length and that many bytes.

enum class Frame : char {
  Entry = 'E',     // the row's number, then three fields: a byte (1 text, 0 null), length, bytes
  Stage = 'W',     // what is being read: the stage, a row number and a page number
  Declared = 'T',  // the row count of the table's definition, then the table's name
  Note = 'N',      // a note for the user
  Failure = 'F',   // a message: the reading failed and says why
  Done = 'D',      // the number of rows read: every row there was to read
  Signal = 'X',    // the signal that ends it, and the page it was reading
};

enum class Stage : std::uint8_t { Opening, Catalog, Table, Rows };

constexpr std::uint32_t kLargestFrame = 3 * (kBindSize + 16) + 64;

template <typename T>
void Put(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Reads the frame's fields in order; any read past the end marks the frame as malformed.
class FrameReader {
 public:
  explicit FrameReader(std::string_view bytes) : bytes_(bytes) {}
  template <typename T>
  T Take() {
    T value{};
    if (bytes_.size() < sizeof value) {
      malformed_ = true;
      return value;
    }
    std::memcpy(&value, bytes_.data(), sizeof value);
    bytes_.remove_prefix(sizeof value);
    return value;
  }
  std::string_view TakeText(std::size_t size) {
    if (bytes_.size() < size) {
      malformed_ = true;
      return {};
    }
    const std::string_view text = bytes_.substr(0, size);
    bytes_.remove_prefix(size);
    return text;
  }
  std::string_view Rest() { return TakeText(bytes_.size()); }
  bool Malformed() const noexcept { return malformed_ || !bytes_.empty(); }

 private:
  std::string_view bytes_;
  bool malformed_ = false;
};

// In the reading process: what it writes to its parent. Entries are sent in batches; where the
// reading has come to is sent at once, so that the parent knows it however the process ends.
class ParentChannel : public EntrySink {
 public:
  explicit ParentChannel(int fd) : fd_(fd) {}

  void Add(const EntryView& entry, std::uint64_t place) override {
    std::string payload;
    Put(payload, place);
    for (const Value& field : {entry.name, entry.phone, entry.address}) {
      Put<std::uint8_t>(payload, field ? 1 : 0);
      Put<std::uint32_t>(payload, field ? static_cast<std::uint32_t>(field->size()) : 0);
      if (field) payload.append(*field);
    }
    Send(Frame::Entry, payload);
    if (buffer_.size() >= kBatch) Flush();
  }
  void PassOver(std::string_view, std::string_view) override {}
  void Reached(std::uint64_t, std::uint64_t) override {}
  void Note(std::string_view note) override { Send(Frame::Note, note); }
  void LeftOut(std::uint64_t, std::uint64_t) override {}

  void At(Stage stage, std::uint64_t row, std::uint64_t page) {
    std::string payload;
    Put(payload, static_cast<std::uint8_t>(stage));
    Put(payload, row);
    Put(payload, page);
    Send(Frame::Stage, payload);
    Flush();
  }
  void Declared(std::uint64_t rows, std::string_view table) {
    std::string payload;
    Put(payload, rows);
    payload.append(table);
    Send(Frame::Declared, payload);
  }
  void Failure(std::string_view message) {
    Send(Frame::Failure, message.substr(0, kLargestFrame));
    Flush();
  }
  void Done(std::uint64_t rows) {
    std::string payload;
    Put(payload, rows);
    Send(Frame::Done, payload);
    Flush();
  }

  void Flush();

 private:
  static constexpr std::size_t kBatch = 64 * 1024;
  void Send(Frame type, std::string_view payload) {
    buffer_ += static_cast<char>(type);
    Put(buffer_, static_cast<std::uint32_t>(payload.size()));
    buffer_.append(payload);
  }

  int fd_;
  std::string buffer_;
};

// What the reading process's signal handler needs: where to write, and the file being read.
volatile std::sig_atomic_t g_flushing = 0;
int g_channel_fd = -1;
MdbHandle* volatile g_mdb = nullptr;

void ParentChannel::Flush() {
  g_flushing = 1;
  std::string_view rest = buffer_;
  while (!rest.empty()) {
    const ssize_t wrote = write(fd_, rest.data(), rest.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) _exit(1);  // the parent is gone
    rest.remove_prefix(static_cast<std::size_t>(wrote));
  }
  buffer_.clear();
  g_flushing = 0;
}

// A crash, or the parent's request to end after a limit: says which page libmdb was reading (when
// no frame is half written) and ends by the same signal.
extern "C" void ReportSignalAndEnd(int sig) {
  MdbHandle* const mdb = g_mdb;
  if (g_flushing == 0 && g_channel_fd >= 0) {
    std::array<char, 1 + 4 + 4 + 8> frame{};
    const std::uint32_t length = 12;
    const auto signal = static_cast<std::uint32_t>(sig);
    const std::uint64_t page = mdb != nullptr ? mdb->cur_pg : ~std::uint64_t{0};
    frame[0] = static_cast<char>(Frame::Signal);
    std::memcpy(frame.data() + 1, &length, 4);
    std::memcpy(frame.data() + 5, &signal, 4);
    std::memcpy(frame.data() + 9, &page, 8);
    [[maybe_unused]] const ssize_t ignored = write(g_channel_fd, frame.data(), frame.size());
  }
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void ReportSignalsTo(int fd) {
  g_channel_fd = fd;
  struct sigaction action {};
  action.sa_handler = ReportSignalAndEnd;
  sigemptyset(&action.sa_mask);
  for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, kLimitSignal}) {
    sigaction(sig, &action, nullptr);
  }
}

class MdbFile {
 public:
  explicit MdbFile(const std::string& path) : path_(path) {
    // Without MDB_WRITABLE, libmdb opens the file for reading only.
    mdb_ = mdb_open(path.c_str(), MDB_NOFLAGS);
    if (mdb_ == nullptr)
      throw ToolError(Format(Tr("libmdb cannot open %1 as an Access file"), {Quoted(path)}));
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
      throw ToolError(
          Format(Tr("the code page %1 is not known to this system"), {Quoted(charset)}));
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

MdbTableDef* OpenTable(MdbHandle* mdb, const std::string& path, const std::string& name,
                       ParentChannel& channel) {
  channel.At(Stage::Catalog, 0, 0);
  if (mdb_read_catalog(mdb, MDB_TABLE) == nullptr) {
    throw ToolError(Format(Tr("libmdb cannot read the list of tables of %1"), {Quoted(path)}));
  }
  std::string names;
  for (MdbCatalogEntry* entry : UserTables(mdb)) {
    if (EqualsIgnoringCase(entry->object_name, name)) {
      channel.At(Stage::Table, 0, entry->table_pg);
      MdbTableDef* table = mdb_read_table(entry);
      if (table == nullptr || mdb_read_columns(table) == nullptr) {
        if (table != nullptr) mdb_free_tabledef(table);
        throw ToolError(
            Format(Tr("libmdb cannot read the table \"%1\" of %2"), {name, Quoted(path)}));
      }
      return table;
    }
    names += (names.empty() ? "\"" : ", \"") + std::string(entry->object_name) + "\"";
  }
  throw ToolError(names.empty()
                      ? Format(Tr("%1 has no table \"%2\" (its tables: none); name one with "
                                  "--table"),
                               {Quoted(path), name})
                      : Format(Tr("%1 has no table \"%2\" (its tables: %3); name one with --table"),
                               {Quoted(path), name, names}));
}

MdbColumn* ColumnAt(MdbTableDef* table, std::size_t index) {
  return static_cast<MdbColumn*>(g_ptr_array_index(table->columns, static_cast<unsigned>(index)));
}

void CheckIsReadableAsText(const MdbColumn* column, const std::string& path) {
  if (column->col_type == MDB_OLE || column->col_type == MDB_BINARY ||
      column->col_type == MDB_COMPLEX) {
    throw ToolError(Format(column->col_type == MDB_OLE
                               ? Tr("the column \"%1\" of %2 holds binary data (an OLE object), "
                                    "not text")
                               : Tr("the column \"%1\" of %2 holds binary data (bytes), not text"),
                           {column->name, Quoted(path)}));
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
        throw ToolError(
            Format(Tr("libmdb cannot read the column \"%1\" of %2"), {column->name, Quoted(path)}));
      }
      is_bool_[f] = column->col_type == MDB_BOOL;
      is_long_text_[f] = column->col_type == MDB_MEMO;
    }
  }

  const ColumnIndexes& indexes() const noexcept { return indexes_; }
  bool IsBool(std::size_t f) const noexcept { return is_bool_[f]; }
  bool IsLongText(std::size_t f) const noexcept { return is_long_text_[f]; }
  std::size_t Length(std::size_t f) const noexcept { return static_cast<std::size_t>(lengths_[f]); }
  std::string_view Text(std::size_t f) const noexcept { return {buffers_[f].data(), Length(f)}; }

 private:
  ColumnIndexes indexes_;
  std::array<std::vector<char>, 3> buffers_;
  std::array<int, 3> lengths_{};
  std::array<bool, 3> is_bool_{};
  std::array<bool, 3> is_long_text_{};
};

class AccessReader {
 public:
  AccessReader(const std::string& path, const AccessOptions& options, ParentChannel& channel)
      : path_(path), options_(options), channel_(channel), file_(path) {
    g_mdb = file_.get();
    ChooseCodePage();
  }
  ~AccessReader() { g_mdb = nullptr; }
  AccessReader(const AccessReader&) = delete;
  AccessReader& operator=(const AccessReader&) = delete;

  void Read() {
    mdb_set_bind_size(file_.get(), kBindSize);
    MdbTable table(OpenTable(file_.get(), path_, options_.table, channel_));
    table_name_ = table.get()->name;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < table.get()->num_cols; ++i)
      names.emplace_back(ColumnAt(table.get(), i)->name);
    const BoundColumns columns(table.get(), ResolveColumns(options_.columns, names, path_), path_);
    channel_.Declared(table.get()->num_rows, table_name_);
    const std::uint64_t rows = ReadRows(table.get(), columns);
    if (left_out_ > 0) {
      channel_.Note(Format(TrN("left out %1 row that the file does not give as the table's "
                               "(--keep-readable)",
                               "left out %1 rows that the file does not give as the table's "
                               "(--keep-readable)",
                               left_out_),
                           {std::to_string(left_out_)}));
    }
    channel_.Done(rows);
  }

 private:
  void ChooseCodePage() {
    if (!file_.IsJet3()) {
      if (options_.code_page) {
        channel_.Note(
            Tr("the text of a Jet 4 (Access 2000 and later) file is Unicode; "
               "--code-page does not apply to it"));
      }
      return;
    }
    file_.DecodeJet3TextFrom(
        CharsetName(options_.code_page.value_or(std::string(kDefaultJet3CodePage))));
  }

  // Returns the number of rows read.
  std::uint64_t ReadRows(MdbTableDef* table, const BoundColumns& columns) {
    MdbHandle* mdb = file_.get();
    std::vector<MdbField> fields(std::max<std::size_t>(table->num_cols, MDB_MAX_COLS));
    mdb_rewind_table(table);
    std::uint64_t row = 0;
    std::uint64_t page = ~std::uint64_t{0};
    std::optional<Fault> page_fault;
    for (;;) {
      if (mdb_fetch_row(table) == 0) break;
      if (table->cur_phys_pg != page) {
        page = table->cur_phys_pg;
        channel_.At(Stage::Rows, row, page);
        page_fault = DataPageFault(CurrentPage(), Layout(),
                                   static_cast<std::uint32_t>(table->entry->table_pg));
      }
      const std::optional<Fault> fault =
          page_fault ? page_fault : RowPlaceFault(CurrentPage(), Layout(), table->cur_row - 1);
      if (fault || row >= table->num_rows) {
        LeaveOut(row + 1, page,
                 fault ? *fault
                       : Fault{Tr("%1, table \"%2\", row %3, lies on page %4, which holds a row "
                                  "beyond the %5 the table's definition counts"),
                               {std::to_string(table->num_rows)}});
        continue;
      }
      ++row;
      FindNulls(mdb, table, fields, row);
      std::array<Value, 3> values;
      bool readable = true;
      for (std::size_t f = 0; f < values.size() && readable; ++f) {
        if (!columns.indexes()[f]) continue;
        const std::size_t index = *columns.indexes()[f];
        if (fields[index].is_null != 0 && !columns.IsBool(f)) continue;
        if (columns.Length(f) + 1 >= kBindSize) {
          throw RowFailure(row,
                           Tr("%1, table \"%2\", row %3, holds a text in the column \"%4\" "
                              "too long to read whole"),
                           ColumnAt(table, index)->name);
        }
        if (columns.IsLongText(f)) readable = LongTextChecks(fields[index], table, index, row);
        values[f] = columns.Text(f);
      }
      if (!readable) {
        --row;
        continue;
      }
      channel_.Add({values[0], values[1], values[2]}, row);
    }
    return row;
  }

  PageLayout Layout() const {
    const MdbFormatConstants* format = file_.get()->fmt;
    return {static_cast<std::size_t>(format->pg_size), format->row_count_offset};
  }

  Page CurrentPage() const {
    return {reinterpret_cast<const unsigned char*>(file_.get()->pg_buf), Layout().size};
  }

  bool ReadPage(std::uint32_t number, std::span<unsigned char> into) const {
    const auto at = static_cast<off_t>(number) * static_cast<off_t>(into.size());
    return number > 0 && pread(fileno(file_.get()->f->stream), into.data(), into.size(), at) ==
                             static_cast<ssize_t>(into.size());
  }

  // Whether the long text of the column at `index` comes from long-text pages; a text that does
  // not is left out with --keep-readable, and refuses the import without it.
  bool LongTextChecks(const MdbField& field, MdbTableDef* table, std::size_t index,
                      std::uint64_t row) {
    const Page bytes(static_cast<const unsigned char*>(field.value),
                     static_cast<std::size_t>(std::max(field.siz, 0)));
    const std::optional<Fault> fault =
        LongTextFault(bytes, Layout(), [this](std::uint32_t number, std::span<unsigned char> into) {
          return ReadPage(number, into);
        });
    if (!fault) return true;
    if (!options_.keep_readable) {
      throw ToolError(
          fault->Message(Quoted(path_), table_name_, row, ColumnAt(table, index)->name));
    }
    return false;  // counted among the rows that could not be read
  }

  // A row that the file does not give as one of the table's: with --keep-readable it is left out
  // and counted; without, nothing is imported.
  void LeaveOut(std::uint64_t row, std::uint64_t page, const Fault& fault) {
    if (!options_.keep_readable) {
      throw ToolError(fault.Message(Quoted(path_), table_name_, row, std::to_string(page)));
    }
    ++left_out_;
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
      throw RowFailure(row, Tr("%1, table \"%2\", row %3, cannot be read"));
    }
  }

  // `pattern` names the file, the table and the row as %1, %2 and %3, and `named` as %4.
  ToolError RowFailure(std::uint64_t row, const char* pattern,
                       const std::string& named = {}) const {
    return ToolError(Fault{pattern, {}}.Message(Quoted(path_), table_name_, row, named));
  }

  const std::string& path_;
  const AccessOptions& options_;
  ParentChannel& channel_;
  MdbFile file_;
  std::string table_name_;
  std::uint64_t left_out_ = 0;
};

// The reading process: it opens the file (and the code page's tables) before it is locked down,
// then reads the table, sends its rows and says how it ended.
class ChildSide {
 public:
  ChildSide(const std::string& path, const AccessOptions& options)
      : path_(path), options_(options) {}

  void Open(int fd) {
    channel_.emplace(fd);
    ReportSignalsTo(fd);
    Reporting([&] {
      channel_->At(Stage::Opening, 0, 0);
      reader_.emplace(path_, options_, *channel_);
    });
  }

  void Read() {
    if (reader_) Reporting([&] { reader_->Read(); });
  }

 private:
  template <typename Work>
  void Reporting(const Work& work) {
    try {
      work();
    } catch (const std::bad_alloc&) {
      reader_.reset();
      channel_->Failure("reading " + Quoted(path_) + " ran out of memory");
    } catch (const std::exception& error) {
      reader_.reset();
      channel_->Failure(error.what());
    }
  }

  const std::string& path_;
  const AccessOptions& options_;
  std::optional<ParentChannel> channel_;
  std::optional<AccessReader> reader_;
};

// In the parent: takes the frames apart as they come, hands on the entries and keeps where the
// reading has come to, to name the place if the reading process fails.
class ChildReport {
 public:
  ChildReport(const std::string& path, const FileShape& shape, const AccessOptions& options,
              EntrySink& sink)
      : path_(path), shape_(shape), options_(options), sink_(sink), table_(options.table) {}

  void Feed(std::string_view bytes) {
    pending_.append(bytes);
    std::size_t at = 0;
    while (!malformed_ && pending_.size() - at >= 5) {
      std::uint32_t length = 0;
      std::memcpy(&length, pending_.data() + at + 1, sizeof length);
      if (length > kLargestFrame) {
        malformed_ = true;
        break;
      }
      if (pending_.size() - at - 5 < length) break;
      Take(static_cast<Frame>(pending_[at]), std::string_view(pending_).substr(at + 5, length));
      at += 5 + std::size_t{length};
    }
    pending_.erase(0, at);
  }

  void Tick() { sink_.Reached(rows_, declared_.value_or(0)); }

  // After the process has ended: throws unless every row the table holds was read.
  void Finish(const ChildEnd& end) {
    const std::string messages = LibmdbMessages(end);
    if (failure_) throw ToolError(*failure_ + messages);
    if (malformed_ || !end.ExitedCleanly() || !done_ || !pending_.empty()) {
      throw ToolError(Damaged(WhatWentWrong(end)) + messages);
    }
    if (!messages.empty()) sink_.Note(messages.substr(1));
    const std::uint64_t declared = declared_.value_or(0);
    if (*done_ >= declared) return;
    const std::uint64_t missing = declared - *done_;
    if (options_.keep_readable) {
      sink_.LeftOut(missing, declared);
      return;
    }
    const std::uint64_t pages = PagesNotRead(end);
    const char* pattern =
        pages > 0 ? TrN("%1, table \"%2\": %3 of the %4 entries its definition counts could not "
                        "be read (%6 page of the file could not be read); nothing was imported. "
                        "Give --keep-readable to import the %5 that could be read",
                        "%1, table \"%2\": %3 of the %4 entries its definition counts could not "
                        "be read (%6 pages of the file could not be read); nothing was imported. "
                        "Give --keep-readable to import the %5 that could be read",
                        pages)
                  : Tr("%1, table \"%2\": %3 of the %4 entries its definition counts could not "
                       "be read (the file is damaged); nothing was imported. Give "
                       "--keep-readable to import the %5 that could be read");
    throw ToolError(
        Format(pattern, {Quoted(path_), table_, std::to_string(missing), std::to_string(declared),
                         std::to_string(*done_), std::to_string(pages)}));
  }

 private:
  void Take(Frame type, std::string_view payload) {
    FrameReader in(payload);
    switch (type) {
      case Frame::Entry:
        TakeEntry(in);
        break;
      case Frame::Stage:
        stage_ = static_cast<Stage>(in.Take<std::uint8_t>());
        stage_row_ = in.Take<std::uint64_t>();
        page_ = in.Take<std::uint64_t>();
        if (static_cast<std::uint8_t>(stage_) > static_cast<std::uint8_t>(Stage::Rows)) {
          malformed_ = true;
        }
        break;
      case Frame::Declared:
        declared_ = in.Take<std::uint64_t>();
        table_ = std::string(in.Rest());
        break;
      case Frame::Note:
        sink_.Note(in.Rest());
        break;
      case Frame::Failure:
        failure_ = std::string(in.Rest());
        break;
      case Frame::Done:
        done_ = in.Take<std::uint64_t>();
        if (*done_ != rows_) malformed_ = true;
        break;
      case Frame::Signal:
        in.Take<std::uint32_t>();
        if (const auto page = in.Take<std::uint64_t>(); page != ~std::uint64_t{0}) page_ = page;
        break;
      default:
        malformed_ = true;
    }
    if (in.Malformed()) malformed_ = true;
  }

  void TakeEntry(FrameReader& in) {
    const auto row = in.Take<std::uint64_t>();
    std::array<Value, 3> fields;
    for (Value& field : fields) {
      const auto present = in.Take<std::uint8_t>();
      const auto size = in.Take<std::uint32_t>();
      const std::string_view text = in.TakeText(size);
      if (present > 1 || size > kBindSize || (present == 0 && size != 0)) malformed_ = true;
      if (present == 1) field = text;
    }
    if (in.Malformed() || malformed_) {
      malformed_ = true;
      return;
    }
    ++rows_;
    sink_.Add({fields[0], fields[1], fields[2]}, row);
  }

  std::string WhatWentWrong(const ChildEnd& end) const {
    switch (end.how) {
      case ChildEnd::How::Signalled:
        return "reading it crashed (signal " + std::to_string(end.code) + ", " +
               strsignal(end.code) + ")";
      case ChildEnd::How::NoProgress:
        return "reading it got no further for " + Duration(Limits().no_progress) +
               ", so it was stopped";
      case ChildEnd::How::TooMuchMemory:
        return "reading it took more than " + Size(Limits().memory_bytes) +
               " of memory, so it was stopped";
      case ChildEnd::How::TooMuchOutput:
        return "reading it gave more than " + Size(Limits().output_bytes) +
               " of entries, more than the file can hold, so it was stopped";
      case ChildEnd::How::Exited:
        break;
    }
    if (end.code != 0)
      return "reading it ended unexpectedly (exit status " + std::to_string(end.code) + ")";
    return "reading it went wrong (its reading process ended without a clear report)";
  }

  std::string Damaged(const std::string& what) const {
    std::string where;
    if (page_ != 0 && page_ < shape_.size / shape_.page_size) {
      char offset[32];
      std::snprintf(offset, sizeof offset, "0x%llx",
                    static_cast<unsigned long long>(page_ * shape_.page_size));
      where = " at page " + std::to_string(page_) + " (byte " + offset + ")";
    }
    switch (stage_) {
      case Stage::Opening:
        where += ", in its header";
        break;
      case Stage::Catalog:
        where += ", in its list of tables";
        break;
      case Stage::Table:
        where += ", in the definition of the table \"" + table_ + "\"";
        break;
      case Stage::Rows:
        where +=
            ", in the rows of the table \"" + table_ + "\" after row " + std::to_string(stage_row_);
        break;
    }
    return "the Access file " + Quoted(path_) + " is damaged" + where + ": " + what +
           "; nothing was imported";
  }

  // libmdb's own messages, as much of them as is shown, with a line before them.
  static std::string LibmdbMessages(const ChildEnd& end) {
    if (end.error_bytes == 0) return {};
    std::string text = "\nlibmdb wrote " + std::to_string(end.error_lines) +
                       (end.error_lines == 1 ? " line" : " lines") + " of warnings";
    text += end.error_bytes > end.errors.size()
                ? " (" + std::to_string(end.error_bytes) + " bytes); the first " +
                      std::to_string(end.errors.size()) + " bytes:\n"
                : ":\n";
    text += end.errors;
    if (!text.ends_with('\n')) text += '\n';
    text.pop_back();
    return text;
  }

  // libmdb says "reading page N failed" for each page it could not read.
  static std::uint64_t PagesNotRead(const ChildEnd& end) {
    std::uint64_t pages = 0;
    for (std::size_t at = end.errors.find("reading page"); at != std::string::npos;
         at = end.errors.find("reading page", at + 1)) {
      ++pages;
    }
    return pages;
  }

  ChildLimits Limits() const { return LimitsFor(options_, shape_); }

 public:
  static ChildLimits LimitsFor(const AccessOptions& options, const FileShape& shape) {
    if (options.limits) return *options.limits;
    ChildLimits limits;
    // Every text comes out of the file, and no UTF-8 of it is more than four times as long as
    // the Jet bytes it comes from, with a few bytes of framing per row.
    limits.output_bytes = 8 * shape.size + (std::uint64_t{64} << 20);
    return limits;
  }

 private:
  const std::string& path_;
  FileShape shape_;
  const AccessOptions& options_;
  EntrySink& sink_;
  std::string table_;
  std::string pending_;
  bool malformed_ = false;
  Stage stage_ = Stage::Opening;
  std::uint64_t stage_row_ = 0;
  std::uint64_t page_ = 0;
  std::uint64_t rows_ = 0;
  std::optional<std::uint64_t> declared_;
  std::optional<std::uint64_t> done_;
  std::optional<std::string> failure_;
};

}  // namespace

void ReadAccess(const std::string& path, const AccessOptions& options, EntrySink& sink) {
  const FileShape shape = CheckIsWholeAccessFile(path);
  ChildReport report(path, shape, options, sink);
  ChildSide child(path, options);
  const ChildEnd end = RunConfined(
      {[&](int fd) { child.Open(fd); }, [&](int) { child.Read(); }},
      ChildReport::LimitsFor(options, shape), [&](std::string_view bytes) { report.Feed(bytes); },
      [&] { report.Tick(); });
  report.Finish(end);
}

}  // namespace qalvenor::tools
