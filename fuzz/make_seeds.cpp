// Writes the fuzzer's seed files into a folder: sound phone books of several shapes, files that
// are almost phone books, cut ones, and foreign ones.
//
//   fuzz-seeds FOLDER [ACCESS_FIXTURES_FOLDER]

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "tests/support/phonebook_fixture.h"

namespace {

namespace fs = std::filesystem;
using qalvenor::testing::CreatePhoneBook;
using qalvenor::testing::Entry;
using qalvenor::testing::ExecSql;
using qalvenor::testing::FileBytes;

void WriteBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::vector<Entry> SomeEntries() {
  // The fourth entry is all nulls and the fifth all empty strings. The last name is given its
  // length, 10, because a string made from the literal alone would end at the NUL, after three
  // bytes; its phone starts with bytes that UTF-8 never uses.
  return {{"محمد علي", "07701234567", "بغداد، الكرادة"},
          {"أحمد  حسن", "٠٧٩٠١٢٣٤٥٦", std::nullopt},
          {"Sara O'Neil", "+964 750 111 2222", "Erbil \"100m\" street"},
          {std::nullopt, std::nullopt, std::nullopt},
          {"", "", ""},
          {std::string("nul\0inside", 10), "\xff\xfe invalid", "%_\\"}};
}

void MakeSoundBooks(const fs::path& dir) {
  CreatePhoneBook(dir / "empty.db", {});
  CreatePhoneBook(dir / "small.db", SomeEntries());

  const fs::path odd = dir / "odd-values.db";
  CreatePhoneBook(odd, SomeEntries());
  // Puts numbers and a blob where text is expected, then a name of 9000 x's (SQLite's %c repeats
  // by its precision), and leaves a gap in the row numbers.
  ExecSql(odd,
          "INSERT INTO PHON(Name, phon, ADDERSS) VALUES(42, 3.5, x'00ff10');"
          "INSERT INTO PHON(Name, phon, ADDERSS) VALUES(printf('%.*c', 9000, 'x'), 'long', NULL);"
          "DELETE FROM PHON WHERE rowid = 2;");

  std::vector<Entry> many;
  for (int i = 0; i < 300; ++i) {
    many.push_back({"اسم " + std::to_string(i), std::to_string(7700000 + i), "عنوان"});
  }
  CreatePhoneBook(dir / "small-pages.db", many,
                  "PRAGMA page_size = 512; CREATE TABLE \"PHON\" (\"ID\" INTEGER PRIMARY KEY, "
                  "\"Name\" TEXT, \"phon\" TEXT, \"ADDERSS\" TEXT); CREATE INDEX n ON PHON(Name)");
  CreatePhoneBook(dir / "no-rowid-key.db", SomeEntries(),
                  "CREATE TABLE phon (name, PHON, adderss, extra INTEGER DEFAULT 7)");
  const fs::path wal = dir / "wal-mode.db";
  CreatePhoneBook(wal, SomeEntries());
  // The journal mode is stored in the database header, so the file still asks for WAL after main
  // has removed the files beside it.
  ExecSql(wal, "PRAGMA journal_mode = WAL");
}

void MakeNearMisses(const fs::path& dir) {
  CreatePhoneBook(
      dir / "missing-field.db", {},
      "CREATE TABLE \"PHON\" (\"ID\" INTEGER PRIMARY KEY, \"Name\" TEXT, \"phon\" TEXT)");
  CreatePhoneBook(dir / "other-table.db", {},
                  "CREATE TABLE \"PHON2\" (\"Name\" TEXT, \"phon\" TEXT, \"ADDERSS\" TEXT);"
                  "CREATE TABLE \"PHON\" (\"ID\" INTEGER PRIMARY KEY, \"Name\" TEXT, \"phon\" "
                  "TEXT, \"ADDERSS\" TEXT)");
  // Leaves PHON2 alone, with the right columns under the wrong table name.
  ExecSql(dir / "other-table.db", "DROP TABLE PHON");
  CreatePhoneBook(
      dir / "view.db", {},
      "CREATE TABLE t (a, b, c); CREATE TABLE \"PHONX\" (\"ID\" INTEGER PRIMARY KEY, "
      "\"Name\" TEXT, \"phon\" TEXT, \"ADDERSS\" TEXT); CREATE VIEW PHON AS SELECT a AS "
      "Name, b AS phon, c AS ADDERSS FROM t");
  ExecSql(dir / "view.db", "INSERT INTO t VALUES('a', 'b', 'c')");

  // small.db and small-pages.db come from MakeSoundBooks, which therefore has to run first.
  const std::string small = FileBytes(dir / "small.db");
  WriteBytes(dir / "cut-half.db", small.substr(0, small.size() / 2));
  // SQLite's file header is 100 bytes long, so this cut keeps the header and nothing of the schema
  // after it.
  WriteBytes(dir / "cut-header.db", small.substr(0, 100));
  std::string damaged = FileBytes(dir / "small-pages.db");
  // Starts past the first two 512-byte pages, so the header stays whole. As 1531 is no multiple of
  // 512, the place within a page shifts: 1024 is byte 0 of its page, 2555 is byte 507. The XOR
  // changes every byte it meets.
  for (std::size_t at = 1024; at < damaged.size(); at += 1531) damaged[at] ^= 0x5a;
  WriteBytes(dir / "damaged-pages.db", damaged);
}

void MakeForeignFiles(const fs::path& dir, const fs::path& access) {
  WriteBytes(dir / "zero.db", "");
  WriteBytes(dir / "text.db", "Name,phon,ADDERSS\nمحمد,0770,بغداد\n");
  // A fixed seed gives the same noise on every run.
  std::mt19937 random(7);
  std::string noise(4096, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  WriteBytes(dir / "noise.db", noise);
  std::error_code ec;
  for (const auto& file : fs::directory_iterator(access, ec)) {
    if (file.path().extension() == ".mdb") fs::copy_file(file.path(), dir / file.path().filename());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: fuzz-seeds FOLDER [ACCESS_FIXTURES_FOLDER]\n");
    return 2;
  }
  try {
    const fs::path dir = argv[1];
    // Everything in FOLDER is lost here, not just earlier seeds, so the fixtures must not lie
    // inside it.
    fs::remove_all(dir);
    fs::create_directories(dir);
    MakeSoundBooks(dir);
    MakeNearMisses(dir);
    MakeForeignFiles(dir, argc == 3 ? fs::path(argv[2]) : fs::path());
    for (const auto& file : fs::directory_iterator(dir)) {
      for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        // Each seed has to stand as a single file. remove() returns false for a name that is not
        // there, so no check is needed.
        fs::remove(file.path().string() + suffix);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fuzz-seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
