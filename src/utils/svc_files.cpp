// File and command helpers shared by the init-system variants.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "utils/svc_platform.h"

namespace utils {

namespace {

// Service commands include init scripts that wait up to ten seconds for a
// stop, twice for a restart; anything far beyond that is hung.
constexpr std::chrono::seconds kSvcCommandLimit{90};

std::string joinArgv(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& a : argv) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

std::string WriteServiceFile(const std::string& path, const std::string& content, unsigned mode) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) return "Init already exists: " + path;
  // O_EXCL: a file that appeared since the check is not overwritten either.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    if (errno == EEXIST) return "Init already exists: " + path;
    return "open " + path + ": " + std::strerror(errno);
  }
  std::string error;
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = "write " + path + ": " + std::strerror(errno);
      break;
    }
    done += static_cast<size_t>(n);
  }
  // The mode must not depend on the caller's umask.
  if (error.empty() && fchmod(fd, mode) != 0) error = "chmod " + path + ": " + std::strerror(errno);
  if (close(fd) != 0 && error.empty()) error = "close " + path + ": " + std::strerror(errno);
  if (!error.empty()) unlink(path.c_str());
  return error;
}

std::string RunSvcCommand(CommandRunner& runner, const std::vector<std::string>& argv,
                          ProcessResult* result) {
  ProcessOptions opts;
  opts.timeout = kSvcCommandLimit;
  ProcessResult res = runner.Run(argv, opts);
  std::string error;
  if (!res.ok()) {
    error = "\"" + joinArgv(argv) + "\" failed: " + res.error;
    std::string detail = trimmed(res.err);
    if (detail.empty()) detail = trimmed(res.out);
    if (!detail.empty()) error += ", " + detail;
  }
  if (result) *result = std::move(res);
  return error;
}

}  // namespace utils
