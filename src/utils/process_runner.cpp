/*
 * Starts a program with posix_spawn and waits for it, returning its output and a Go-style error
 * text. RunProcess checks the arguments, finds the program on PATH and checks the working
 * directory. It then wires standard input to /dev/null and the outputs to pipes or /dev/null, and
 * spawns. collect polls the pipes and a process descriptor until both outputs end, killing the
 * program at the time limit; awaitEnd does the same when output is discarded. A final blocking
 * Reap and fillOutcome turn the wait status into exit_status, term_signal and error.
 */
#include "utils/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace utils {
namespace {

using Clock = std::chrono::steady_clock;

// Once the program has ended, output still held open by a program it left
// behind is waited for this long before the result is returned.
constexpr std::chrono::milliseconds kDrainAfterExit{2000};

// Error texts in the platform's usual lower-case wording ("no such file or
// directory").
std::string errnoText(int err) {
  // "No such file or directory" becomes "no such file or directory"; a text whose second letter is
  // also upper case keeps its first letter.
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

std::string signalName(int sig) {
  static const char* const kNames[] = {
      nullptr,
      "hangup",
      "interrupt",
      "quit",
      "illegal instruction",
      "trace/breakpoint trap",
      "aborted",
      "bus error",
      "floating point exception",
      "killed",
      "user defined signal 1",
      "segmentation fault",
      "user defined signal 2",
      "broken pipe",
      "alarm clock",
      "terminated",
      "stack fault",
      "child exited",
      "continued",
      "stopped (signal)",
      "stopped",
      "stopped (tty input)",
      "stopped (tty output)",
      "urgent I/O condition",
      "CPU time limit exceeded",
      "file size limit exceeded",
      "virtual timer expired",
      "profiling timer expired",
      "window changed",
      "I/O possible",
      "power failure",
      "bad system call",
  };
  // The table is indexed by signal number; a number outside it gives text such as "signal 40".
  if (sig > 0 && sig < static_cast<int>(std::size(kNames))) return kNames[sig];
  return "signal " + std::to_string(sig);
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// Resolves a program name on PATH. Returns "" and sets *error when absent.
std::string lookPath(const std::string& name, std::string* error) {
  // A name with "/" is returned unchecked, so a missing file surfaces as the spawn error.
  if (name.find('/') != std::string::npos) return name;
  const char* path_env = std::getenv("PATH");
  std::string path = path_env ? path_env : "";
  size_t start = 0;
  // The "<=" visits a trailing empty entry, so "/bin:" also searches "."; an empty or unset PATH
  // searches "." only.
  while (start <= path.size()) {
    size_t colon = path.find(':', start);
    std::string dir =
        path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  *error = "exec: \"" + name + "\": executable file not found in $PATH";
  return {};
}

// A pipe whose ends are close-on-exec and numbered above the standard streams,
// so that programs started concurrently by other threads never inherit them.
bool makePipe(int fds[2]) {
  int raw[2];
  if (pipe2(raw, O_CLOEXEC) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    fds[i] = raw[i];
    // This happens only when this process has a standard stream closed. The duplicate is taken
    // from 3 upward and is close-on-exec; a failed duplicate leaves -1 and the call fails.
    if (raw[i] <= 2) {
      fds[i] = fcntl(raw[i], F_DUPFD_CLOEXEC, 3);
      close(raw[i]);
    }
  }
  return fds[0] >= 0 && fds[1] >= 0;
}

void closeFd(int& fd) {
  // Setting -1 makes repeated calls harmless, and collect treats -1 as a stream that has ended.
  if (fd >= 0) close(fd);
  fd = -1;
}

// Both objects are initialised and destroyed together, so every return after construction releases
// them.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// The child starts with no blocked signals and the default action for the
// signals a server commonly ignores or waits on.
void resetSignals(posix_spawnattr_t* attr) {
  // Blocked signals and ignored dispositions survive exec, so the child's mask is cleared and
  // these signals are set back to their defaults.
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(attr, &empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM})
    sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(attr, &defaults);
  posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  // The descriptor becomes readable when the process ends, which lets poll wait for exit and
  // output together; -1 makes the caller fall back to timed ticks.
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#else
  (void)pid;
  return -1;
#endif
}

// Reads what is ready on `fd` into `sink`; closes the descriptor at the end
// of the stream.
void drainReady(int& fd, std::string& sink) {
  std::array<char, 16384> buf;
  ssize_t n = read(fd, buf.data(), buf.size());
  if (n > 0) {
    sink.append(buf.data(), static_cast<size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    closeFd(fd);
  }
}

struct Waiter {
  pid_t pid;
  int status = 0;
  bool reaped = false;

  bool TryReap() {
    if (reaped) return true;
    // Non-blocking. Once the program is reaped, later calls return true without calling waitpid
    // again, which would fail for an already-reaped pid.
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) reaped = true;
    return reaped;
  }
  void Reap() {
    while (!reaped) {
      pid_t r = waitpid(pid, &status, 0);
      // EINTR retries; any other failure also ends the loop.
      if (r == pid || (r < 0 && errno != EINTR)) reaped = true;
    }
  }
};

int msUntil(Clock::time_point t) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  if (left < 0) return 0;
  // Clamped to 0..60000 ms so the poll timeout fits an int: with 90 s left it gives 60000, and the
  // loop comes back for the rest.
  return left > 60000 ? 60000 : static_cast<int>(left);
}

// Collects both outputs until they end (or, after the program is gone, until
// the drain grace passes), killing the program at the time limit.
void collect(int& out_fd, int& err_fd, Waiter& waiter, const ProcessOptions& opts,
             ProcessResult* result) {
  int pid_fd = openPidFd(waiter.pid);
  std::optional<Clock::time_point> deadline;
  if (opts.timeout) deadline = Clock::now() + *opts.timeout;
  std::optional<Clock::time_point> drain_until;
  bool killed = false;

  while (out_fd >= 0 || err_fd >= 0) {
    std::array<pollfd, 3> fds{};
    nfds_t n = 0;
    int out_idx = -1, err_idx = -1, pid_idx = -1;
    if (out_fd >= 0) out_idx = static_cast<int>(n), fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) err_idx = static_cast<int>(n), fds[n++] = {err_fd, POLLIN, 0};
    // The process descriptor stays readable after exit, so it is left out once the program is
    // reaped, which keeps poll from returning at once.
    if (pid_fd >= 0 && !waiter.reaped)
      pid_idx = static_cast<int>(n), fds[n++] = {pid_fd, POLLIN, 0};

    int wait_ms = -1;
    if (deadline && !killed) wait_ms = msUntil(*deadline);
    // After exit only the drain grace matters, and it replaces the time limit.
    if (drain_until) wait_ms = msUntil(*drain_until);
    // Without a process descriptor the program's end is noticed by a short tick.
    if (pid_fd < 0 && !waiter.reaped && (wait_ms < 0 || wait_ms > 100)) wait_ms = 100;

    int ready = poll(fds.data(), n, wait_ms);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      if (out_idx >= 0 && fds[out_idx].revents) drainReady(out_fd, result->out);
      if (err_idx >= 0 && fds[err_idx].revents) drainReady(err_fd, result->err);
    }
    // At the limit, a program that has not yet ended gets SIGKILL once; its error then normally
    // reads "signal: killed", with timed_out set.
    if (deadline && !killed && Clock::now() >= *deadline && !waiter.TryReap()) {
      kill(waiter.pid, SIGKILL);
      killed = true;
      result->timed_out = true;
    }
    bool pid_ready = pid_idx >= 0 && ready > 0 && fds[pid_idx].revents;
    // Without a process descriptor, or after a kill, reaping is tried on every pass.
    if (pid_ready || pid_fd < 0 || killed) waiter.TryReap();
    // Example: the program ends at 1 s, but a child it started keeps stdout open. Output is read
    // until 3 s and then returned without waiting for that child.
    if (waiter.reaped && !drain_until) drain_until = Clock::now() + kDrainAfterExit;
    if (drain_until && Clock::now() >= *drain_until) break;
  }
  closeFd(out_fd);
  closeFd(err_fd);
  if (pid_fd >= 0) close(pid_fd);
}

// Waits for a program whose outputs are discarded, killing it at the time
// limit; without a limit the final blocking wait does the waiting.
void awaitEnd(Waiter& waiter, const ProcessOptions& opts, ProcessResult* result) {
  // With no limit there is nothing to watch; the blocking Reap in RunProcess does the waiting
  // instead.
  if (!opts.timeout) return;
  int pid_fd = openPidFd(waiter.pid);
  auto deadline = Clock::now() + *opts.timeout;
  while (!waiter.TryReap()) {
    if (Clock::now() >= deadline) {
      kill(waiter.pid, SIGKILL);
      result->timed_out = true;
      break;
    }
    int wait_ms = msUntil(deadline);
    if (pid_fd >= 0) {
      pollfd pfd{pid_fd, POLLIN, 0};
      poll(&pfd, 1, wait_ms);
    } else {
      // Without a process descriptor, poll with no descriptors sleeps up to 20 ms between checks.
      poll(nullptr, 0, std::min(wait_ms, 20));
    }
  }
  if (pid_fd >= 0) close(pid_fd);
}

void fillOutcome(const Waiter& waiter, ProcessResult* result) {
  int status = waiter.status;
  if (WIFEXITED(status)) {
    result->exit_status = WEXITSTATUS(status);
    // Exit 0 sets no error, while exit 3 gives "exit status 3".
    if (result->exit_status != 0)
      result->error = "exit status " + std::to_string(result->exit_status);
  } else if (WIFSIGNALED(status)) {
    result->term_signal = WTERMSIG(status);
    result->error = "signal: " + signalName(result->term_signal);
    if (WCOREDUMP(status)) result->error += " (core dumped)";
  }
}

class RealRunner : public CommandRunner {
 public:
  ProcessResult Run(const std::vector<std::string>& argv, const ProcessOptions& opts) override {
    return RunProcess(argv, opts);
  }
};

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& opts) {
  ProcessResult result;
  if (argv.empty()) {
    result.error = "exec: no command";
    return result;
  }
  std::string path = lookPath(argv[0], &result.error);
  if (path.empty()) return result;
  // The directory is checked in this process, so a bad one yields the stat error or "chdir <dir>:
  // not a directory" before anything is spawned.
  if (!opts.working_dir.empty()) {
    struct stat st {};
    int err = 0;
    if (stat(opts.working_dir.c_str(), &st) != 0)
      err = errno;
    else if (!S_ISDIR(st.st_mode))
      err = ENOTDIR;
    if (err != 0) {
      result.error = "chdir " + opts.working_dir + ": " + errnoText(err);
      return result;
    }
  }

  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  // The second pipe is made only if the first succeeded, and errno is saved before any close can
  // change it.
  if (!opts.discard_output && (!makePipe(out_pipe) || !makePipe(err_pipe))) {
    int err = errno;
    for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]}) closeFd(*fd);
    result.error = "pipe: " + errnoText(err);
    return result;
  }

  SpawnSetup setup;
  // The child never shares this process's standard input.
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  if (opts.discard_output) {
    posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    // Standard error becomes a copy of the /dev/null descriptor on 1.
    posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
  } else {
    // The write ends are duplicated onto 1 and 2, and the originals are close-on-exec, so the
    // child holds only the standard copies.
    posix_spawn_file_actions_adddup2(&setup.actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&setup.actions, err_pipe[1], 2);
  }
  if (!opts.working_dir.empty())
    posix_spawn_file_actions_addchdir_np(&setup.actions, opts.working_dir.c_str());
  resetSignals(&setup.attr);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn returns the error number instead of setting errno; the child gets this process's
  // environment.
  int rc = posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, args.data(), environ);
  // The parent's write ends must close here. Otherwise the pipes would never report end of stream,
  // and collect would wait until the drain grace after exit.
  closeFd(out_pipe[1]);
  closeFd(err_pipe[1]);
  if (rc != 0) {
    closeFd(out_pipe[0]);
    closeFd(err_pipe[0]);
    result.error = "fork/exec " + path + ": " + errnoText(rc);
    return result;
  }
  // From here on the program has run, whatever error follows.
  result.started = true;

  Waiter waiter{pid};
  if (opts.discard_output)
    awaitEnd(waiter, opts, &result);
  else
    collect(out_pipe[0], err_pipe[0], waiter, opts, &result);
  // Reaps any program the loops did not, including one just killed, so no zombie is left.
  waiter.Reap();
  fillOutcome(waiter, &result);
  return result;
}

CommandRunner& RealCommandRunner() {
  // One shared instance, constructed once on first use.
  static RealRunner runner;
  return runner;
}

}  // namespace utils
