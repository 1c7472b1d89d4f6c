// Runs a fuzz target without libFuzzer, with the build's own compiler and sanitizers: every file of
// the folders given once, then random mutations of them until the time is up. It has no coverage
// guidance (fuzz/run-fuzz with clang's libFuzzer is the long run); it is the short run of the test
// suite, and takes the libFuzzer options that fuzz/run-fuzz gives:
//
//   TARGET [-max_total_time=S] [-timeout=S] [-seed=N] [-artifact_prefix=DIR/] FOLDER|FILE...
//
// An input that crashes the target, fails a sanitizer's check or runs past the timeout is written
// to DIR/crash-input (or DIR/timeout-input) before the process ends; run the target on that file
// to replay it.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct Options {
  double seconds = 10;
  unsigned timeout_seconds = 10;
  std::uint64_t seed = 0;
  std::string artifact_prefix;
  std::vector<fs::path> inputs;
};

// What the signal handlers write out: the input being run, and where to.
const Bytes* current_input = nullptr;
std::string crash_file;
std::string timeout_file;

void WriteCurrentInput(const std::string& file) {
  if (current_input == nullptr || file.empty()) return;
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < current_input->size()) {
    const ssize_t n = write(fd, current_input->data() + done, current_input->size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
}

void WriteCrashInput() { WriteCurrentInput(crash_file); }

extern "C" void OnFatalSignal(int signal) {
  WriteCrashInput();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

extern "C" void OnTimeout(int) {
  static constexpr char message[] = "ERROR: libFuzzer-style timeout: an input ran past -timeout\n";
  WriteCurrentInput(timeout_file);
  [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
  _exit(70);
}

void CatchFindings() {
  for (const int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
    std::signal(signal, OnFatalSignal);
  }
  std::signal(SIGALRM, OnTimeout);
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers end the process on their own after a report.
  __sanitizer_set_death_callback(WriteCrashInput);
#endif
}

Options ReadOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto value = [&](std::string_view name) -> const char* {
      return arg.starts_with(name) ? argv[i] + name.size() : nullptr;
    };
    if (const char* v = value("-max_total_time=")) {
      options.seconds = std::atof(v);
    } else if (const char* t = value("-timeout=")) {
      options.timeout_seconds = static_cast<unsigned>(std::atoi(t));
    } else if (const char* s = value("-seed=")) {
      options.seed = std::strtoull(s, nullptr, 10);
    } else if (const char* p = value("-artifact_prefix=")) {
      options.artifact_prefix = p;
    } else if (arg.starts_with("-")) {
      // libFuzzer's other options (-rss_limit_mb, -print_final_stats): nothing to do here.
    } else {
      options.inputs.emplace_back(arg);
    }
  }
  return options;
}

Bytes ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<Bytes> ReadInputs(const std::vector<fs::path>& places) {
  std::vector<fs::path> files;
  for (const fs::path& place : places) {
    if (fs::is_directory(place)) {
      for (const auto& entry : fs::directory_iterator(place)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
    } else if (fs::is_regular_file(place)) {
      files.push_back(place);
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<Bytes> inputs;
  for (const fs::path& file : files) inputs.push_back(ReadFile(file));
  return inputs;
}

// Changes a copy of an input the ways libFuzzer's plainest mutators do: a bit flipped, a byte or a
// whole integer set to an edge value or moved a little, bytes inserted, removed or repeated, and a
// piece of another input spliced in.
class Mutator {
 public:
  Mutator(std::uint64_t seed, std::size_t max_size) : random_(seed), max_size_(max_size) {}

  Bytes Mutate(Bytes input, const std::vector<Bytes>& others) {
    const std::size_t steps = 1 + Below(5);
    for (std::size_t i = 0; i < steps; ++i) MutateOnce(input, others);
    if (input.size() > max_size_) input.resize(max_size_);
    return input;
  }

 private:
  std::size_t Below(std::size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }
  std::uint8_t AnyByte() { return static_cast<std::uint8_t>(Below(256)); }

  void MutateOnce(Bytes& input, const std::vector<Bytes>& others) {
    static constexpr std::array<std::uint8_t, 6> kEdgeBytes = {0x00, 0x01, 0x7f, 0x80, 0xfe, 0xff};
    if (input.empty()) {
      input.push_back(AnyByte());
      return;
    }
    const std::size_t at = Below(input.size());
    switch (Below(8)) {
      case 0:
        input[at] = static_cast<std::uint8_t>(input[at] ^ (1u << Below(8)));
        break;
      case 1:
        input[at] = kEdgeBytes[Below(kEdgeBytes.size())];
        break;
      case 2:
        input[at] = static_cast<std::uint8_t>(input[at] + Below(33) - 16);
        break;
      case 3: {
        const std::size_t count = 1 + Below(16);
        Bytes bytes(count);
        std::generate(bytes.begin(), bytes.end(), [&] { return AnyByte(); });
        input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
        break;
      }
      case 4: {
        const std::size_t count = 1 + Below(std::min<std::size_t>(input.size() - at, 64));
        input.erase(input.begin() + static_cast<std::ptrdiff_t>(at),
                    input.begin() + static_cast<std::ptrdiff_t>(at + count));
        break;
      }
      case 5: {
        const std::size_t count = 1 + Below(std::min<std::size_t>(input.size() - at, 64));
        const Bytes piece(input.begin() + static_cast<std::ptrdiff_t>(at),
                          input.begin() + static_cast<std::ptrdiff_t>(at + count));
        const std::size_t to = Below(input.size() + 1);
        input.insert(input.begin() + static_cast<std::ptrdiff_t>(to), piece.begin(), piece.end());
        break;
      }
      case 6:
        SetInteger(input, at);
        break;
      default: {
        const Bytes& other = others[Below(others.size())];
        if (other.empty()) break;
        const std::size_t from = Below(other.size());
        const std::size_t count = 1 + Below(std::min<std::size_t>(other.size() - from, 256));
        std::copy_n(other.begin() + static_cast<std::ptrdiff_t>(from),
                    std::min(count, input.size() - at),
                    input.begin() + static_cast<std::ptrdiff_t>(at));
        break;
      }
    }
  }

  // A 2- or 4-byte integer in either byte order (page sizes, counts, offsets) set to an edge value.
  void SetInteger(Bytes& input, std::size_t at) {
    static constexpr std::array<std::uint32_t, 8> kEdges = {0,      1,      0x7f,       0xff,
                                                            0x7fff, 0xffff, 0x7fffffff, 0xffffffff};
    const std::size_t width = Below(2) == 0 ? 2 : 4;
    if (input.size() - at < width) return;
    const std::uint32_t value = kEdges[Below(kEdges.size())] + static_cast<std::uint32_t>(Below(3));
    const bool big_endian = Below(2) == 0;
    for (std::size_t i = 0; i < width; ++i) {
      const std::size_t shift = 8 * (big_endian ? width - 1 - i : i);
      input[at + i] = static_cast<std::uint8_t>(value >> shift);
    }
  }

  std::mt19937_64 random_;
  std::size_t max_size_;
};

void RunOne(const Bytes& input, unsigned timeout_seconds) {
  current_input = &input;
  alarm(timeout_seconds);
  LLVMFuzzerTestOneInput(input.data(), input.size());
  alarm(0);
  current_input = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ReadOptions(argc, argv);
  crash_file = options.artifact_prefix + "crash-input";
  timeout_file = options.artifact_prefix + "timeout-input";
  CatchFindings();

  std::vector<Bytes> inputs = ReadInputs(options.inputs);
  if (inputs.empty()) inputs.emplace_back();
  std::size_t max_size = 4096;
  for (const Bytes& input : inputs) max_size = std::max(max_size, input.size());

  std::uint64_t runs = 0;
  for (const Bytes& input : inputs) {
    RunOne(input, options.timeout_seconds);
    ++runs;
  }
  const std::uint64_t seed =
      options.seed != 0 ? options.seed : static_cast<std::uint64_t>(std::random_device{}());
  std::printf("mutation driver: %zu inputs read, seed %llu\n", inputs.size(),
              static_cast<unsigned long long>(seed));
  Mutator mutator(seed, max_size);
  std::mt19937_64 pick(seed ^ 0x9e3779b97f4a7c15u);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.seconds);
  while (std::chrono::steady_clock::now() < end) {
    const Bytes& base = inputs[std::uniform_int_distribution<std::size_t>(0, inputs.size() - 1)(pick)];
    RunOne(mutator.Mutate(base, inputs), options.timeout_seconds);
    ++runs;
  }
  std::printf("stat::number_of_executed_units: %llu\n", static_cast<unsigned long long>(runs));
  return 0;
}
