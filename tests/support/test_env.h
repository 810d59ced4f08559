// Small helpers shared by the tests: free loopback ports, temporary
// directories, bounded polling, file reading and writing, and a child process
// that is killed when the test ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testenv {

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

// A fresh directory under /tmp, removed (recursively) by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Calls `pred` until it returns true or `limit` passes; returns its last result.
bool PollUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds limit = std::chrono::seconds(10),
               std::chrono::milliseconds step = std::chrono::milliseconds(20));

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);

// True once something accepts TCP connections on 127.0.0.1:port.
bool PortOpen(int port);

// A child process started with an argument list; killed (SIGKILL) and reaped
// when the object goes away unless it has already ended.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::string& working_dir = "",
               const std::string& stdout_file = "", const std::map<std::string, std::string>& env = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Sends a signal; returns false when the process is gone.
  bool Signal(int sig);
  // Waits up to `limit` for the process to end; returns its exit status, or
  // -1 when it is still running (or ended by a signal: 128 + signal).
  int Wait(std::chrono::milliseconds limit);
  bool Running();

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  bool reaped_ = false;
};

}  // namespace testenv
