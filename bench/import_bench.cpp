// qalvenor-db import at sizes the tests do not reach: one contact with many phone numbers (the
// numbers are joined in time linear in their count), and the comparison with the entries a phone
// book holds already (its memory is bounded, whatever the sizes). Each run is a process of its
// own; its wall time and peak resident memory are printed.
//
//   qalvenor-bench-import [--db PATH] [--rows N] [--numbers "N ..."] [--work DIR]
//
// --db names the qalvenor-db to measure (default: the one built beside this benchmark), --rows
// the entries of the duplicate runs (default 1,000,000; the figure in the help is judged at
// 20,000,000, about 180 MB of CSV and twice that of phone book), --numbers the counts of numbers
// in one contact (default 40,000, 160,000 and 320,000), --work the folder for the files (default
// TMPDIR, or /tmp).

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Run {
  int status = -1;
  double seconds = 0;
  double peak_mib = 0;
};

// Runs the command with its output into `log`; its wall time and peak resident memory.
Run RunCommand(const std::vector<std::string>& args, const fs::path& log) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start " + args[0]);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return run;
}

std::string ReadAll(const fs::path& log) {
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Tail(const fs::path& log) {
  const std::string all = ReadAll(log);
  return all.size() > 600 ? all.substr(all.size() - 600) : all;
}

// Runs an import, which must succeed and add `added` entries.
Run Import(const std::string& db, std::vector<std::string> options, const fs::path& source,
           const fs::path& target, const fs::path& work, std::size_t added) {
  std::vector<std::string> args = {db, "import"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(source.string());
  args.push_back(target.string());
  const fs::path log = work / "import.log";
  const Run run = RunCommand(args, log);
  if (run.status != 0) {
    throw std::runtime_error("import of " + source.string() + " failed: " + Tail(log));
  }
  const std::string says = "Added " + std::to_string(added) + (added == 1 ? " entry" : " entries");
  if (ReadAll(log).find(says) == std::string::npos) {
    throw std::runtime_error("import of " + source.string() + " did not say \"" + says +
                             "\": " + Tail(log));
  }
  return run;
}

std::string Number(std::size_t i) {
  return "+9665" + std::to_string(10000000 + i);
}

// A Google Contacts export of one contact whose one phone field holds `count` numbers.
void WriteGoogleContact(const fs::path& file, std::size_t count) {
  std::ofstream out(file, std::ios::binary);
  out << "First Name,Last Name,Phone 1 - Label,Phone 1 - Value\r\nMany,Numbers,Mobile,";
  for (std::size_t i = 0; i < count; ++i) out << (i ? " ::: " : "") << Number(i);
  out << "\r\n";
}

// A card with `count` TEL lines.
void WriteCard(const fs::path& file, std::size_t count) {
  std::ofstream out(file, std::ios::binary);
  out << "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Many Numbers\r\n";
  for (std::size_t i = 0; i < count; ++i) out << "TEL;TYPE=CELL:" << Number(i) << "\r\n";
  out << "END:VCARD\r\n";
}

// `rows` short entries, every one different.
void WriteRows(const fs::path& file, std::size_t rows) {
  std::ofstream out(file, std::ios::binary);
  out << "Name,phon,ADDERSS\n";
  for (std::size_t i = 0; i < rows; ++i) out << "n" << i << ",05" << i << ",a\n";
}

void ManyNumbers(const std::string& db, const std::vector<std::size_t>& counts,
                 const fs::path& work) {
  std::printf("One contact with many phone numbers (time per number is flat when linear):\n");
  for (const char* kind : {"Google CSV, one field", "vCard, TEL lines"}) {
    for (const std::size_t count : counts) {
      const bool csv = kind[0] == 'G';
      const fs::path source = work / (csv ? "many.csv" : "many.vcf");
      const fs::path target = work / "many.mdb";
      fs::remove(target);
      if (csv) {
        WriteGoogleContact(source, count);
      } else {
        WriteCard(source, count);
      }
      const Run run = Import(db, {}, source, target, work, 1);
      std::printf(
          "FIGURE import numbers: %-22s %8zu numbers (%5.1f MB): %7.2f s, %6.2f us a "
          "number, peak %6.1f MiB\n",
          kind, count, static_cast<double>(fs::file_size(source)) / 1e6, run.seconds,
          run.seconds * 1e6 / static_cast<double>(count), run.peak_mib);
      fs::remove(source);
    }
  }
  fs::remove(work / "many.mdb");
}

void Duplicates(const std::string& db, std::size_t rows, const fs::path& work) {
  std::printf("The comparison with the entries a phone book holds (%zu rows):\n", rows);
  const fs::path source = work / "rows.csv";
  const fs::path target = work / "rows.mdb";
  fs::remove(target);
  WriteRows(source, rows);
  const Run first = Import(db, {}, source, target, work, rows);
  const Run again = Import(db, {}, source, target, work, 0);
  const Run kept = Import(db, {"--keep-duplicates"}, source, target, work, rows);
  const double mib = static_cast<double>(fs::file_size(source)) / (1024.0 * 1024.0);
  const auto line = [&](const char* what, const Run& run) {
    std::printf("FIGURE import duplicates: %-58s %7.1f s, peak %7.1f MiB\n", what, run.seconds,
                run.peak_mib);
  };
  std::printf("  the CSV: %.1f MiB\n", mib);
  line("into a new phone book (nothing to compare)", first);
  line("again, into the phone book that holds them all (all compared)", again);
  line("again with --keep-duplicates (no comparison)", kept);
  std::printf(
      "FIGURE import duplicates: the comparison's own memory %.1f MiB, %.1f bytes an entry "
      "of the phone book\n",
      again.peak_mib - kept.peak_mib,
      (again.peak_mib - kept.peak_mib) * 1024.0 * 1024.0 / static_cast<double>(rows));
  fs::remove(source);
  fs::remove(target);
}

std::vector<std::size_t> Counts(const std::string& text) {
  std::vector<std::size_t> counts;
  std::istringstream in(text);
  for (std::size_t n; in >> n;) counts.push_back(n);
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  std::string db = QALVENOR_DB;
  std::size_t rows = 1'000'000;
  std::vector<std::size_t> counts = {40'000, 160'000, 320'000};
  const char* tmpdir = std::getenv("TMPDIR");
  fs::path work = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i], value = argv[i + 1];
    if (option == "--db") {
      db = value;
    } else if (option == "--rows") {
      rows = std::stoul(value);
    } else if (option == "--numbers") {
      counts = Counts(value);
    } else if (option == "--work") {
      work = value;
    } else {
      std::cerr << "qalvenor-bench-import: unknown option " << option << "\n";
      return 2;
    }
  }
  work /= "qalvenor-bench-import-" + std::to_string(getpid());
  fs::create_directories(work);
  try {
    ManyNumbers(db, counts, work);
    if (rows > 0) Duplicates(db, rows, work);
  } catch (const std::exception& error) {
    std::cerr << "qalvenor-bench-import: " << error.what() << "\n";
    fs::remove_all(work);
    return 1;
  }
  fs::remove_all(work);
  return 0;
}
