#include "tools/confined_child.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/errors.h"

namespace qalvenor::tools {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kChildOutputFd = 3;
constexpr int kTick = 100;  // ms
// How long the child's errors are left to gather after each read of them. libmdb may warn
// millions of times, a line a write: read as it comes, each line would wake the parent. A full
// pipe holds the child back meanwhile, no longer than this.
constexpr auto kErrorsGather = std::chrono::milliseconds(2);
constexpr int kWorkFailed = 70;
// Counting the processor waits costs two reads of /proc; at an output that comes soon after the
// last count, the wait since that count is taken as the output's own.
constexpr auto kWaitSampleAtOutput = std::chrono::milliseconds(10);

class Pipe {
 public:
  Pipe() {
    if (pipe2(fds_.data(), O_CLOEXEC) != 0) {
      throw ToolError(std::string("cannot start the reading process: ") + std::strerror(errno));
    }
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int read_end() const noexcept { return fds_[0]; }
  int write_end() const noexcept { return fds_[1]; }
  void CloseRead() noexcept { Close(fds_[0]); }
  void CloseWrite() noexcept { Close(fds_[1]); }

 private:
  static void Close(int& fd) noexcept {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  std::array<int, 2> fds_{-1, -1};
};

void SetLimit(int resource, rlim_t value) {
  const rlimit limit{value, value};
  setrlimit(resource, &limit);
}

#if defined(__x86_64__)
constexpr std::uint32_t kThisArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kThisArchitecture = AUDIT_ARCH_AARCH64;
#endif

// A seccomp filter that lets through only the calls a reader needs once its files are open:
// reading and seeking the descriptors it has, memory, time, and the process's own signals. Every
// other call (opening a file, ioctl, sockets, starting processes...) fails with EPERM. Where the
// kernel has no seccomp the child goes on with its other limits.
class SyscallFilter {
 public:
  explicit SyscallFilter(pid_t self) : self_(static_cast<std::uint32_t>(self)) {}

  void Install() {
#if defined(__x86_64__) || defined(__aarch64__)
    Load(offsetof(seccomp_data, arch));
    Jump(BPF_JEQ, kThisArchitecture, 1, 0);
    Return(SECCOMP_RET_KILL_PROCESS);
    Load(offsetof(seccomp_data, nr));
#if defined(__x86_64__)
    Jump(BPF_JGE, 0x40000000, 0, 1);  // the x32 calls
    Return(SECCOMP_RET_ERRNO | EPERM);
#endif
    for (const long nr : kAllowed) Allow(nr);
    AllowOnlySelf(__NR_kill);
    AllowOnlySelf(__NR_tgkill);
    AllowOnlyReadingLimits();
    Return(SECCOMP_RET_ERRNO | EPERM);
    const sock_fprog program{static_cast<unsigned short>(code_.size()), code_.data()};
    prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program);
#endif
  }

 private:
  static constexpr long kAllowed[] = {
      __NR_read,
      __NR_pread64,
      __NR_readv,
      __NR_write,
      __NR_writev,
      __NR_lseek,
      __NR_close,
      __NR_fstat,
      __NR_newfstatat,
      __NR_statx,
      __NR_fcntl,
      __NR_mmap,
      __NR_munmap,
      __NR_mprotect,
      __NR_mremap,
      __NR_madvise,
      __NR_brk,
      __NR_rt_sigaction,
      __NR_rt_sigprocmask,
      __NR_rt_sigreturn,
      __NR_sigaltstack,
      __NR_futex,
      __NR_exit,
      __NR_exit_group,
      __NR_getpid,
      __NR_gettid,
      __NR_clock_gettime,
      __NR_clock_nanosleep,
      __NR_nanosleep,
      __NR_gettimeofday,
      __NR_sched_yield,
      __NR_getrandom,
      __NR_restart_syscall,
      // A pipe of its own reaches nothing outside; the sanitizers' runtime writes memory into one
      // to learn whether it may read it.
      __NR_pipe2,
#ifdef __NR_pipe
      __NR_pipe,
#endif
#ifdef __NR_getrlimit
      __NR_getrlimit,
#endif
  };

  // The low and the high half of argument `i`, on a little-endian machine.
  static constexpr std::uint32_t Arg(std::size_t i) {
    return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * i);
  }
  static constexpr std::uint32_t ArgHigh(std::size_t i) {
    return Arg(i) + 4;
  }
  void Add(std::uint16_t code, std::uint32_t k, std::uint8_t yes = 0, std::uint8_t no = 0) {
    code_.push_back({code, yes, no, k});
  }
  void Load(std::uint32_t offset) {
    Add(BPF_LD | BPF_W | BPF_ABS, offset);
  }
  void Jump(std::uint16_t test, std::uint32_t k, std::uint8_t yes, std::uint8_t no) {
    Add(BPF_JMP | test | BPF_K, k, yes, no);
  }
  void Return(std::uint32_t action) {
    Add(BPF_RET | BPF_K, action);
  }
  void Allow(long nr) {
    Jump(BPF_JEQ, static_cast<std::uint32_t>(nr), 0, 1);
    Return(SECCOMP_RET_ALLOW);
  }
  // A signal only to the process itself (its handlers end it by raising their signal again).
  void AllowOnlySelf(long nr) {
    Jump(BPF_JEQ, static_cast<std::uint32_t>(nr), 0, 4);
    Load(Arg(0));
    Jump(BPF_JEQ, self_, 0, 1);
    Return(SECCOMP_RET_ALLOW);
    Return(SECCOMP_RET_ERRNO | EPERM);
  }
  // prlimit64 only to read this process's limits (the sanitizers' runtime asks for them).
  void AllowOnlyReadingLimits() {
    Jump(BPF_JEQ, static_cast<std::uint32_t>(__NR_prlimit64), 0, 8);
    Load(Arg(0));
    Jump(BPF_JEQ, 0, 0, 5);
    Load(Arg(2));
    Jump(BPF_JEQ, 0, 0, 3);
    Load(ArgHigh(2));
    Jump(BPF_JEQ, 0, 0, 1);
    Return(SECCOMP_RET_ALLOW);
    Return(SECCOMP_RET_ERRNO | EPERM);
  }

  std::uint32_t self_;
  std::vector<sock_filter> code_;
};

// Landlock, where the kernel has it: from here on the child may open no file at all, whatever the
// seccomp filter lets through. It reads only what it opened before.
void ForbidOpeningFiles() {
#ifdef LANDLOCK_CREATE_RULESET_VERSION
  const long abi =
      syscall(__NR_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) return;
  landlock_ruleset_attr attr{};
  attr.handled_access_fs =
      LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
      LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
      LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
      LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
      LANDLOCK_ACCESS_FS_MAKE_SYM;
#ifdef LANDLOCK_ACCESS_FS_REFER
  if (abi >= 2) attr.handled_access_fs |= LANDLOCK_ACCESS_FS_REFER;
#endif
#ifdef LANDLOCK_ACCESS_FS_TRUNCATE
  if (abi >= 3) attr.handled_access_fs |= LANDLOCK_ACCESS_FS_TRUNCATE;
#endif
  const int ruleset =
      static_cast<int>(syscall(__NR_landlock_create_ruleset, &attr, sizeof attr, 0));
  if (ruleset < 0) return;
  syscall(__NR_landlock_restrict_self, ruleset, 0);
  close(ruleset);
#endif
}

// In the child, before `open`: nothing of the parent's but the two pipes, a session of its own
// (so no controlling terminal to open or type into), and no way to write files, dump core, start
// processes or outlive the parent.
void Confine(pid_t parent, int output_pipe, int error_pipe) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(kWorkFailed);
  // Above the descriptors they are moved to, so that moving one never closes the other.
  const int output = fcntl(output_pipe, F_DUPFD, kChildOutputFd + 1);
  const int errors = fcntl(error_pipe, F_DUPFD, kChildOutputFd + 1);
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGTERM, SIG_IGN);
  std::signal(SIGPIPE, SIG_DFL);
  std::signal(kLimitSignal, SIG_DFL);
  const int null = open("/dev/null", O_RDONLY);
  if (null < 0 || dup2(null, 0) < 0 || dup2(errors, 1) < 0 || dup2(errors, 2) < 0 ||
      dup2(output, kChildOutputFd) < 0) {
    _exit(kWorkFailed);
  }
  close_range(kChildOutputFd + 1, ~0U, 0);
  if (setsid() < 0) _exit(kWorkFailed);
  SetLimit(RLIMIT_FSIZE, 0);
  SetLimit(RLIMIT_CORE, 0);
  SetLimit(RLIMIT_NPROC, 0);
  SetLimit(RLIMIT_NOFILE, 32);
}

// In the child, after `open` and before `work`.
void LockDown() {
  ForbidOpeningFiles();
  SyscallFilter(getpid()).Install();
}

// The number after `key` ("VmRSS:", "Threads:"...) in a process's status file in /proc, or
// nothing where the system does not say.
std::optional<std::uint64_t> StatusNumber(const std::string& status_file, std::string_view key) {
  std::ifstream status(status_file);
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key)) return std::strtoull(line.c_str() + key.size(), nullptr, 10);
  }
  return std::nullopt;
}

// The resident memory of a process, from /proc.
std::optional<std::uint64_t> ResidentBytes(pid_t pid) {
  const std::optional<std::uint64_t> kib =
      StatusNumber("/proc/" + std::to_string(pid) + "/status", "VmRSS:");
  if (!kib) return std::nullopt;
  return *kib * 1024;
}

// How long a process or thread has waited in all for a processor while it could have run (its
// run-queue time, from its schedstat file in /proc), or nothing where the system does not say.
std::optional<std::chrono::nanoseconds> WaitIn(const std::string& schedstat) {
  std::ifstream stats(schedstat);
  std::uint64_t running = 0;
  std::uint64_t waiting = 0;
  if (!(stats >> running >> waiting)) return std::nullopt;
  return std::chrono::nanoseconds(waiting);
}

// The parent's side: the child's process, killed and reaped however the parent leaves.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Reap();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const noexcept { return pid_; }
  // Without reaping it, so that Reap still gives its status.
  bool HasEnded() noexcept {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      return errno != EINTR;
    }
    return info.si_pid != 0;
  }
  void Signal(int sig) const noexcept { kill(pid_, sig); }
  int Reap() noexcept {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_;
};

class Watch {
 public:
  Watch(Child& child, const ChildLimits& limits, Pipe& output, Pipe& errors,
        const std::function<void(std::string_view)>& on_output,
        const std::function<void()>& on_tick)
      : child_(child),
        limits_(limits),
        on_output_(on_output),
        on_tick_(on_tick),
        last_output_(Clock::now()),
        next_memory_check_(Clock::now()) {
    fds_[0] = {output.read_end(), POLLIN, 0};
    fds_[1] = {errors.read_end(), POLLIN, 0};
    CountProcessorWait();
  }

  ChildEnd Run() {
    while (fds_[0].fd >= 0 || fds_[1].fd >= 0) {
      const int ready = poll(fds_.data(), fds_.size(), PollTimeout());
      if (ready < 0 && errno != EINTR) {
        throw ToolError(std::string("watching the reading process failed: ") +
                        std::strerror(errno));
      }
      if (ready > 0) {
        if (fds_[0].revents != 0) ReadOutput();
        if (fds_[1].revents != 0) ReadErrors();
      }
      on_tick_();
      CheckLimits();
    }
    const int status = ReapWhenEnded();
    if (stopped_for_) {
      end_.how = *stopped_for_;
    } else if (WIFSIGNALED(status)) {
      end_.how = ChildEnd::How::Signalled;
      end_.code = WTERMSIG(status);
    } else {
      end_.code = WEXITSTATUS(status);
    }
    return end_;
  }

 private:
  // What one read of the pipe gives; nothing when the read was interrupted, or when the pipe has
  // ended (it is then no longer watched).
  std::optional<std::string_view> ReadPipe(pollfd& pipe) {
    const ssize_t got = read(pipe.fd, buffer_.data(), buffer_.size());
    if (got < 0 && errno == EINTR) return std::nullopt;
    if (got <= 0) {
      pipe.fd = -1;
      return std::nullopt;
    }
    return std::string_view(buffer_.data(), static_cast<std::size_t>(got));
  }

  void ReadOutput() {
    const std::optional<std::string_view> bytes = ReadPipe(fds_[0]);
    if (!bytes) return;
    last_output_ = Clock::now();
    // The wait counted from here on starts at most this long before the output.
    if (!last_wait_at_ || last_output_ - *last_wait_at_ > kWaitSampleAtOutput) CountProcessorWait();
    waited_since_output_ = {};
    output_bytes_ += bytes->size();
    if (output_bytes_ > limits_.output_bytes) {
      Stop(ChildEnd::How::TooMuchOutput);
      return;
    }
    // After a stop, only what the child says about where it was still matters.
    if (stopped_for_ != ChildEnd::How::TooMuchOutput) on_output_(*bytes);
  }

  // While the errors gather, their pipe is watched only for its end (which poll reports whatever
  // is asked), and poll waits no longer than the gathering.
  int PollTimeout() {
    const auto now = Clock::now();
    if (now >= errors_gather_until_) {
      fds_[1].events = POLLIN;
      return kTick;
    }
    fds_[1].events = 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(errors_gather_until_ - now);
    return static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), kTick));
  }

  void ReadErrors() {
    const std::optional<std::string_view> got = ReadPipe(fds_[1]);
    if (!got) return;
    errors_gather_until_ = Clock::now() + kErrorsGather;
    const std::string_view text = *got;
    for (std::size_t at = text.find('\n'); at != text.npos; at = text.find('\n', at + 1)) {
      ++end_.error_lines;
    }
    end_.error_bytes += text.size();
    if (end_.errors.size() < kErrorsKept) {
      end_.errors.append(text.substr(0, kErrorsKept - end_.errors.size()));
    }
  }

  void CheckLimits() {
    const auto now = Clock::now();
    if (stopped_for_) {
      if (now >= kill_at_) child_.Signal(SIGKILL);
      return;
    }
    if (WithoutProgress(now) > limits_.no_progress) {
      // This thread may itself have waited long since its last count.
      CountProcessorWait();
      if (WithoutProgress(Clock::now()) > limits_.no_progress) {
        Stop(ChildEnd::How::NoProgress);
        return;
      }
    }
    if (now < next_memory_check_) return;
    next_memory_check_ = now + std::chrono::milliseconds(kTick);
    CountProcessorWait();
    const std::optional<std::uint64_t> resident = ResidentBytes(child_.pid());
    if (!resident) return;
    if (!baseline_) baseline_ = *resident;
    if (*resident > *baseline_ && *resident - *baseline_ > limits_.memory_bytes) {
      Stop(ChildEnd::How::TooMuchMemory);
    }
  }

  // The time without progress leaves out the time the child waited for a processor, and the
  // time this thread did, which the child spends blocked on a full pipe: a machine busy with
  // other work slows a sound read down, and must not make it look like one that loops. Of the two
  // waits in each interval the longer counts, as they may overlap. A read that hangs on its file,
  // or loops, is still stopped after the time without progress. The first count, as the watch
  // starts, only sets where the waits are counted from.
  void CountProcessorWait() {
    const std::optional<std::chrono::nanoseconds> child =
        WaitIn("/proc/" + std::to_string(child_.pid()) + "/schedstat");
    const std::optional<std::chrono::nanoseconds> own = WaitIn("/proc/thread-self/schedstat");
    if (!child || !own) return;
    if (last_wait_at_ && *child >= last_child_wait_ && *own >= last_own_wait_) {
      waited_since_output_ += std::chrono::duration_cast<Clock::duration>(
          std::max(*child - last_child_wait_, *own - last_own_wait_));
    }
    last_child_wait_ = *child;
    last_own_wait_ = *own;
    last_wait_at_ = Clock::now();
  }

  Clock::duration WithoutProgress(Clock::time_point now) const {
    return now - last_output_ - waited_since_output_;
  }

  // A child that closed its pipes without ending is given the time without progress, like any
  // other, then killed.
  int ReapWhenEnded() {
    const auto until = Clock::now() + limits_.no_progress;
    while (!child_.HasEnded()) {
      on_tick_();
      if (Clock::now() > until) {
        Stop(ChildEnd::How::NoProgress);
        child_.Signal(SIGKILL);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return child_.Reap();
  }

  // Asks the child to say where it is and end; kills it if it has not after the grace time.
  void Stop(ChildEnd::How why) {
    if (stopped_for_) return;
    stopped_for_ = why;
    child_.Signal(kLimitSignal);
    kill_at_ = Clock::now() + kGraceTime;
  }

  Child& child_;
  const ChildLimits& limits_;
  const std::function<void(std::string_view)>& on_output_;
  const std::function<void()>& on_tick_;
  std::array<pollfd, 2> fds_{};
  std::array<char, 64 * 1024> buffer_{};
  Clock::time_point last_output_;
  Clock::time_point next_memory_check_;
  Clock::time_point kill_at_;
  Clock::time_point errors_gather_until_;
  Clock::duration waited_since_output_{};
  std::chrono::nanoseconds last_child_wait_{};
  std::chrono::nanoseconds last_own_wait_{};
  std::optional<Clock::time_point> last_wait_at_;  // of the last count; none before the first
  std::optional<std::uint64_t> baseline_;
  std::uint64_t output_bytes_ = 0;
  std::optional<ChildEnd::How> stopped_for_;
  ChildEnd end_;
};

// The copy that fork makes has only the thread that called it, but every lock of the others
// (the allocator's among them) as it was at that moment: one they held stays held for good, and
// the child would stop at its first use of it.
void RequireOneThread() {
  const std::optional<std::uint64_t> threads = StatusNumber("/proc/self/status", "Threads:");
  if (threads && *threads > 1) {
    throw ToolError("cannot start the reading process: this process runs " +
                    std::to_string(*threads) +
                    " threads, and a copy of it could stop on a lock one of them holds");
  }
}

}  // namespace

ChildEnd RunConfined(const ChildWork& work, const ChildLimits& limits,
                     const std::function<void(std::string_view)>& on_output,
                     const std::function<void()>& on_tick) {
  RequireOneThread();
  Pipe output, errors;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    throw ToolError(std::string("cannot start the reading process: ") + std::strerror(errno));
  }
  if (pid == 0) {
    Confine(parent, output.write_end(), errors.write_end());
    try {
      if (work.open) work.open(kChildOutputFd);
      LockDown();
      work.work(kChildOutputFd);
    } catch (...) {
      _exit(kWorkFailed);
    }
    _exit(0);
  }
  Child child(pid);
  output.CloseWrite();
  errors.CloseWrite();
  Watch watch(child, limits, output, errors, on_output, on_tick);
  return watch.Run();
}

}  // namespace qalvenor::tools
