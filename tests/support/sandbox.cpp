/*
 * Implements the test sandboxes. The base Sandbox runs commands by putting the subclass's nsenter
 * words in front of argv, and it reaches files from the host through /proc/PID/root.
 * SystemdSandbox boots and stops through a shell script that prints the PID of process 1.
 * SysVSandbox spawns its script with a holder command, then finds the namespace's process 1 by
 * walking /proc child lists and waits for a ready marker. Each destructor tears its namespace
 * down. SandboxUnavailableReason checks for root and tries unshare once, then caches the answer.
 */
#include "support/sandbox.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/test_env.h"

// The current environment is copied for posix_spawn, which takes an explicit envp.
extern char** environ;

namespace testenv {

namespace {

namespace fs = std::filesystem;

// The scripts are found in the source tree named by the compile-time VELMORA_SOURCE_DIR.
std::string scriptPath(const char* name) {
  return std::string(VELMORA_SOURCE_DIR) + "/tests/support/" + name;
}

// A file that cannot be opened reads as "", so a process that has already gone yields no children
// and no status lines.
std::string readHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A string made only of whitespace gives "".
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Children of a host process, from /proc/PID/task/PID/children.
std::vector<pid_t> childrenOf(pid_t pid) {
  // The file holds the direct children of that thread as PIDs separated by spaces.
  std::string p = std::to_string(pid);
  std::istringstream in(readHostFile("/proc/" + p + "/task/" + p + "/children"));
  std::vector<pid_t> out;
  pid_t c;
  while (in >> c) out.push_back(c);
  return out;
}

// True for the process 1 of a nested PID namespace ("NSpid: <host> ... 1").
bool isNamespaceInit(pid_t pid) {
  std::istringstream in(readHostFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("NSpid:")) continue;
    // Skips the "NSpid:" label. "NSpid:\t4242\t1" gives {4242, 1}, which is true; a single id
    // means the process is not in a nested namespace.
    std::istringstream words(line.substr(6));
    std::vector<std::string> ids;
    std::string w;
    while (words >> w) ids.push_back(w);
    return ids.size() >= 2 && ids.back() == "1";
  }
  return false;
}

std::string describe(const utils::ProcessResult& r) {
  return r.error + "\nstdout: " + r.out + "\nstderr: " + r.err;
}

}  // namespace

std::string SandboxUnavailableReason() {
  // A function-local static, so the check runs once per test process and later calls return the
  // cached reason.
  static const std::string reason = [] {
    if (geteuid() != 0) return std::string("the service sandboxes need root");
    utils::ProcessOptions opts;
    opts.timeout = std::chrono::seconds(20);
    // A trial run that creates PID and mount namespaces with a fresh /proc and runs `true`.
    auto r =
        utils::RunProcess({"unshare", "--pid", "--fork", "--mount", "--mount-proc", "true"}, opts);
    if (!r.ok()) return "this machine cannot create PID and mount namespaces: " + describe(r);
    return std::string();
  }();
  return reason;
}

// ---- Sandbox -----------------------------------------------------------------

utils::ProcessResult Sandbox::Run(const std::vector<std::string>& argv,
                                  std::chrono::seconds limit) const {
  // The entry words end in "--", so the words of argv are never read as nsenter options.
  std::vector<std::string> full = enterArgs();
  full.insert(full.end(), argv.begin(), argv.end());
  utils::ProcessOptions opts;
  opts.timeout = limit;
  return utils::RunProcess(full, opts);
}

std::string Sandbox::HostPath(const std::string& inside) const {
  // With pid 4242, "/run/x" becomes "/proc/4242/root/run/x"; `inside` must begin with "/".
  return "/proc/" + std::to_string(pid_) + "/root" + inside;
}

std::string Sandbox::ReadFile(const std::string& inside) const {
  // Only standard output is returned, so a missing file and an empty file both read as "".
  return Run({"cat", inside}).out;
}

bool Sandbox::Exists(const std::string& inside) const {
  return Run({"test", "-e", inside}).ok();
}

bool Sandbox::CopyIn(const std::string& host_file, const std::string& inside,
                     std::string* error) const {
  std::error_code ec;
  fs::path target = HostPath(inside);
  fs::create_directories(target.parent_path(), ec);
  // The copy runs only when creating the directories succeeded, so `ec` holds the first failure.
  if (!ec) fs::copy_file(host_file, target, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    *error = "copy " + host_file + " to " + inside + ": " + ec.message();
    return false;
  }
  return true;
}

bool Sandbox::WriteIn(const std::string& inside, const std::string& content, unsigned mode,
                      std::string* error) const {
  std::error_code ec;
  fs::path target = HostPath(inside);
  fs::create_directories(target.parent_path(), ec);
  {
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << content;
    // The inner block closes the file before chmod runs on it.
    if (!out) ec = std::make_error_code(std::errc::io_error);
  }
  // chmod sets the exact mode, whatever mode the stream created the file with.
  if (!ec && chmod(target.c_str(), mode) != 0) ec = std::error_code(errno, std::generic_category());
  if (ec) {
    *error = "write " + inside + ": " + ec.message();
    return false;
  }
  return true;
}

// ---- SystemdSandbox ----------------------------------------------------------

SystemdSandbox::SystemdSandbox() {
  utils::ProcessOptions opts;
  opts.timeout = std::chrono::seconds(60);
  auto r = utils::RunProcess({scriptPath("systemd-sandbox.sh"), "boot"}, opts);
  if (!r.ok()) {
    error_ = "systemd sandbox did not boot: " + describe(r);
    return;
  }
  // atoi gives 0 for output that is not a number, which the next check reports.
  pid_ = static_cast<pid_t>(std::atoi(trim(r.out).c_str()));
  if (pid_ <= 0) error_ = "systemd sandbox printed no PID: " + describe(r);
}

SystemdSandbox::~SystemdSandbox() {
  // A failed boot leaves pid_ at -1, so there is nothing to stop.
  if (pid_ <= 0) return;
  utils::ProcessOptions opts;
  opts.timeout = std::chrono::seconds(60);
  utils::RunProcess({scriptPath("systemd-sandbox.sh"), "stop", std::to_string(pid_)}, opts);
}

std::vector<std::string> SystemdSandbox::enterArgs() const {
  // Enters process 1's mount, PID, UTS and IPC namespaces.
  return {"nsenter", "-t", std::to_string(pid_), "-m", "-p", "-u", "-i", "--"};
}

utils::ProcessResult SystemdSandbox::Systemctl(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"systemctl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv);
}

// ---- SysVSandbox -------------------------------------------------------------

SysVSandbox::SysVSandbox(bool with_rc_d) {
  // Process 1 inside is the script; it runs this holder command until the
  // sandbox is torn down. The marker tells that the mounts are in place.
  std::vector<std::string> argv = {scriptPath("sysv-sandbox.sh"), "sh", "-c",
                                   ": > /run/.sandbox-ready && exec sleep 2147483647"};
  // Drops any inherited SBX_NO_RCD and SBX_TIMEOUT, so the values pushed below are the only ones.
  std::vector<std::string> env_words;
  for (char** e = environ; *e; ++e) {
    std::string w = *e;
    if (!w.starts_with("SBX_NO_RCD=") && !w.starts_with("SBX_TIMEOUT=")) env_words.push_back(w);
  }
  env_words.push_back(std::string("SBX_NO_RCD=") + (with_rc_d ? "0" : "1"));
  env_words.push_back("SBX_TIMEOUT=86400");  // the destructor ends it
  std::vector<char*> args, envp;
  // These pointers point into argv and env_words, which stay unchanged until the spawn ends.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : env_words) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input comes from /dev/null; standard output and standard error are inherited.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // posix_spawn takes args[0] as a path without a PATH search and returns an error number instead
  // of setting errno, hence strerror(rc).
  int rc = posix_spawn(&holder_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    holder_ = -1;
    error_ = std::string("cannot start the SysV sandbox: ") + std::strerror(rc);
    return;
  }
  // holder (timeout) -> unshare -> process 1 of the namespace
  bool ready = PollUntil(
      [&] {
        // Searches the holder's grandchildren for the namespace's process 1; once it is found,
        // pid_ is kept and the search stops.
        if (pid_ <= 0) {
          for (pid_t u : childrenOf(holder_)) {
            for (pid_t c : childrenOf(u)) {
              if (isNamespaceInit(c)) pid_ = c;
            }
          }
        }
        // The marker is looked up through HostPath, so it is read from the namespace's private
        // /run.
        return pid_ > 0 && access(HostPath("/run/.sandbox-ready").c_str(), F_OK) == 0;
      },
      std::chrono::seconds(30));
  if (!ready) error_ = "the SysV sandbox did not come up";
}

SysVSandbox::~SysVSandbox() {
  // Ending the holder command makes process 1 exit, and with it every
  // process of the namespace; killing process 1 itself is the fallback.
  if (pid_ > 0) {
    // Kills the `sleep` holder command among process 1's children, matched by its comm name.
    for (pid_t c : childrenOf(pid_)) {
      if (trim(readHostFile("/proc/" + std::to_string(c) + "/comm")) == "sleep") kill(c, SIGKILL);
    }
  }
  if (holder_ <= 0) return;
  int status = 0;
  // WNOHANG lets the holder be polled; the wait ends as soon as it is reaped.
  auto reaped = [&] { return waitpid(holder_, &status, WNOHANG) == holder_; };
  if (PollUntil(reaped, std::chrono::seconds(10))) return;
  // Escalates when the holder has not ended: first process 1 is killed, then the holder itself.
  if (pid_ > 0) kill(pid_, SIGKILL);
  if (PollUntil(reaped, std::chrono::seconds(10))) return;
  kill(holder_, SIGKILL);
  // This blocking wait always reaps the holder.
  waitpid(holder_, &status, 0);
}

std::vector<std::string> SysVSandbox::enterArgs() const {
  // Enters only the mount and PID namespaces, the ones the SysV script creates.
  return {"nsenter", "-t", std::to_string(pid_), "-m", "-p", "--"};
}

}  // namespace testenv
