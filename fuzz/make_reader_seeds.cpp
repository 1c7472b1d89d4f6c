// Writes the seed files of the readers' fuzz targets: for each of csv/, vcard/ and access/ under a
// folder, sound files and the damaged ones that fuzzing and hand-made damage once found to crash,
// hang or silently shorten an import.
//
//   fuzz-reader-seeds FOLDER [ACCESS_FIXTURES_FOLDER]

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

void WriteBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes;
  char buffer[65536];
  // The last read comes up short and fails, but gcount() > 0 still brings its bytes in. A file of
  // 70000 bytes gives 65536, then 4464, then 0, which ends the loop. A file that cannot be opened
  // gives an empty string.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  return bytes;
}

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

void MakeCsvSeeds(const fs::path& dir) {
  // The last record has a comma, doubled quotes and a CRLF inside quoted fields, so its third
  // field spans two lines.
  WriteBytes(dir / "crlf-bom.csv",
             "\xEF\xBB\xBFName,phon,ADDERSS\r\nأحمد,0501,الرياض\r\n\"a, b\",\"say "
             "\"\"hi\"\"\",\"1\r\n2\"\r\n");
  // The first row has a quoted empty field next to an unquoted one, for a reader that tells the
  // two apart.
  WriteBytes(dir / "lf-null.csv", "Name,phon,ADDERSS\n\"\",,x\n,,\n");
  WriteBytes(dir / "cr-only.csv", "Name,phon,ADDERSS\ra,b,c\rd,e\r\"x\ry\",1,2\r");
  WriteBytes(dir / "many-commas.csv", "Name,phon,ADDERSS\n" + std::string(20000, ',') + "\n");
  WriteBytes(dir / "other-columns.csv", "ID,adderss,NAME,PHON,note\n1,a,n,p,z\n");
  WriteBytes(dir / "bad-quote.csv", "Name,phon,ADDERSS\nab\"c,d,e\n");
  // E3 opens a three-byte UTF-8 sequence, and CD cannot continue it.
  WriteBytes(dir / "not-utf8.csv", "Name,phon,ADDERSS\n\xE3\xCD,1,2\n");
  WriteBytes(dir / "open-quote.csv", "Name,phon,ADDERSS\n\"abc,d,e\n");
}

void MakeVCardSeeds(const fs::path& dir) {
  const std::string head = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
  WriteBytes(
      dir / "v3.vcf",
      head + "FN:محمد\r\nTEL;TYPE=CELL:+966 55\r\nADR:;;شارع;الرياض;;12211;\r\nEND:VCARD\r\n");
  WriteBytes(
      dir / "v4-uri.vcf",
      "BEGIN:VCARD\nVERSION:4.0\nFN;X-QALVENOR-NULL=TRUE:\nTEL;VALUE=uri:tel:+962\nEND:VCARD\n");
  // The second fold falls inside a two-byte character: D9 ends one line and 8A follows the tab on
  // the next, so the text is valid UTF-8 only after unfolding.
  WriteBytes(dir / "folded.vcf", head + "FN:عبد ا\r\n لرحمن \xD9\r\n\t\x8A\r\nEND:VCARD\r\n");
  // Each repeat is one encoded A and a soft line break, so a single name of 2000 A's and a B runs
  // over 2001 lines.
  WriteBytes(dir / "qp-soft-breaks.vcf",
             "BEGIN:VCARD\r\nVERSION:2.1\r\nFN;ENCODING=QUOTED-PRINTABLE:" +
                 Repeat("=41=\r\n", 2000) + "B\r\nEND:VCARD\r\n");
  // The property has neither a colon nor an end: every line asks for the next one until the file
  // stops.
  WriteBytes(dir / "qp-no-colon.vcf",
             "BEGIN:VCARD\r\nVERSION:2.1\r\nFN;QUOTED-PRINTABLE=\r\n" + Repeat("=\r\n", 2000));
  WriteBytes(dir / "charsets.vcf",
             "BEGIN:VCARD\r\nVERSION:2.1\r\nFN;CHARSET=TSCII:\x82\x82\r\nADR;CHARSET=windows-1256;"
             "QUOTED-PRINTABLE:;;=C7=E1=D1=\r\n=ED=C7=D6;;;;\r\nEND:VCARD\r\n");
  WriteBytes(dir / "photo.vcf", head + "FN:x\r\nPHOTO;ENCODING=b:" + std::string(5000, 'A') +
                                    "\r\n BB\r\nEND:VCARD\r\n");
  WriteBytes(dir / "nested.vcf", head + "FN:x\r\nBEGIN:VCARD\r\nEND:VCARD\r\n");
  WriteBytes(dir / "escapes.vcf", head + "FN:a\\,b\\;c\\\\d\\ne\r\nEND:VCARD\r\n");
}

// The four fixtures, and the damage found in them: one byte changed at an offset, a cut at a page
// boundary, a zeroed page.
void MakeAccessSeeds(const fs::path& dir, const fs::path& fixtures) {
  std::error_code ec;
  // Without a fixtures folder the path is empty; the error_code form then gives an end iterator
  // instead of throwing, and nothing is copied.
  for (const auto& file : fs::directory_iterator(fixtures, ec)) {
    if (file.path().extension() == ".mdb") fs::copy_file(file.path(), dir / file.path().filename());
  }
  struct Byte {
    const char* fixture;
    std::size_t offset;
    char to;
    const char* name;
  };
  const Byte bytes[] = {{"test2V2000.mdb", 0x2100f, '\x00', "catalog-loop.mdb"},
                        {"test2V2000.mdb", 0x2037, '\xff', "catalog-crash.mdb"},
                        {"testUnicodeCompV2003.mdb", 0x11933, '\x1c', "catalog-crash-jet4.mdb"}};
  for (const Byte& byte : bytes) {
    std::string copy = ReadBytes(fixtures / byte.fixture);
    // A missing fixture was read as an empty string, so it is passed over here, like one too short
    // to hold the offset.
    if (copy.size() <= byte.offset) continue;
    copy[byte.offset] = byte.to;
    WriteBytes(dir / byte.name, copy);
  }
  const std::string whole = ReadBytes(fixtures / "test2V2000.mdb");
  // With at least 64 pages of 4096 bytes (262144), the cut at 229376 really shortens the file and
  // page 16 lies wholly inside it.
  if (whole.size() >= 64 * 4096) {
    WriteBytes(dir / "cut-56-pages.mdb", whole.substr(0, 56 * 4096));
    std::string zeroed = whole;
    // Bytes 65536 to 69631 become zeros and the length stays the same, so later pages keep their
    // offsets.
    zeroed.replace(16 * 4096, 4096, 4096, '\0');
    WriteBytes(dir / "zeroed-data-page.mdb", zeroed);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: fuzz-reader-seeds FOLDER [ACCESS_FIXTURES_FOLDER]\n");
    return 2;
  }
  try {
    const fs::path dir = argv[1];
    for (const char* kind : {"csv", "vcard", "access"}) {
      // Old seeds must go first: copy_file throws when its target exists. Only these three
      // subfolders are emptied, not the rest of FOLDER.
      fs::remove_all(dir / kind);
      fs::create_directories(dir / kind);
    }
    MakeCsvSeeds(dir / "csv");
    MakeVCardSeeds(dir / "vcard");
    MakeAccessSeeds(dir / "access", argc == 3 ? fs::path(argv[2]) : fs::path());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fuzz-reader-seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
