#include "tools/progress.h"

#include <csignal>

#include "tools/errors.h"

namespace qalvenor::tools {
namespace {

volatile std::sig_atomic_t stop_requested = 0;

extern "C" void RequestStop(int) {
  stop_requested = 1;
}

constexpr auto kInterval = std::chrono::milliseconds(200);

}  // namespace

Progress::Progress(CommandContext& context, std::string_view verb)
    : context_(context), verb_(verb), next_(std::chrono::steady_clock::now() + kInterval) {
  stop_requested = 0;
  std::signal(SIGINT, RequestStop);
  std::signal(SIGTERM, RequestStop);
}

// The handlers stay when the command's work is done: put back, a Ctrl-C between the end of the
// work and the end of the process would end it as one stopped before it changed anything (130),
// when it had done all it said. Each command runs in a process of its own, which ends soon after.
Progress::~Progress() {
  Finish();
}

void Progress::Update(std::uint64_t entries, std::uint64_t done, std::uint64_t total) {
  ThrowIfStopRequested();
  if (!context_.err_is_terminal) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < next_) return;
  next_ = now + kInterval;
  Show(entries, done, total);
}

void Progress::ThrowIfStopRequested() const {
  if (StopWasRequested()) throw StopRequested();
}

bool Progress::StopWasRequested() const noexcept {
  return stop_requested != 0;
}

void Progress::Show(std::uint64_t entries, std::uint64_t done, std::uint64_t total) {
  std::string line = "\r" + verb_ + ": " + std::to_string(entries) + " entries";
  if (total > 0) line += " (" + std::to_string(done * 100 / total) + "%)";
  context_.err << line << "   " << std::flush;
  shown_ = true;
}

void Progress::Finish() {
  if (!shown_) return;
  context_.err << "\r\033[K" << std::flush;
  shown_ = false;
}

}  // namespace qalvenor::tools
