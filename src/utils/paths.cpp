/*
 * Answers where the program lives and how it was started. CommandLine returns the recorded words
 * or, on first use, parses /proc/self/cmdline. GetCurrentPath passes the first word through
 * lookPath and absolutePath and cuts off the file name. IsGORunMode reads /proc/self/exe and hands
 * the result to IsDevelopmentExecutable, and VELMORA_DEV can force development mode.
 */
#include "utils/paths.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

#include "utils/log.h"

namespace utils {
namespace {

// Held on the heap and set by SetCommandLine, or lazily by CommandLine. A later SetCommandLine
// frees the earlier vector, so references returned by CommandLine do not outlive that call.
std::vector<std::string>* g_command_line = nullptr;

std::vector<std::string> readProcCmdline() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> words;
  std::string word;
  for (char c : all) {
    // Each NUL byte ends a word, so an empty argument stays an empty word.
    if (c == '\0') {
      words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

void slashes(std::string* text) {
  for (char& c : *text) {
    if (c == '\\') c = '/';
  }
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// Finds a program word the way the executable search does: a word with "/" is
// a path of its own, any other is looked for in the directories of $PATH.
// Returns "" when nothing executable is found.
std::string lookPath(const std::string& word) {
  // A word with "/" is used only if it names an executable file. A relative word stays relative
  // here, and absolutePath anchors it later.
  if (word.find('/') != std::string::npos) return isExecutableFile(word) ? word : "";
  if (word.empty()) return "";
  const char* env = getenv("PATH");
  std::string path_list = env ? env : "";
  size_t start = 0;
  while (true) {
    size_t end = path_list.find(':', start);
    std::string_view dir =
        std::string_view(path_list).substr(start, end == std::string::npos ? end : end - start);
    // An empty PATH entry stands for the working directory, so "/bin::" searches /bin and then "."
    // twice.
    std::string candidate(dir.empty() ? std::string_view(".") : dir);
    candidate.append("/").append(word);
    if (isExecutableFile(candidate)) return candidate;
    if (end == std::string::npos) return "";
    start = end + 1;
  }
}

// Absolute form of a path, cleaned of "." and ".." elements and repeated "/".
std::string absolutePath(const std::string& path) {
  std::string full = path;
  if (full.empty() || full[0] != '/') {
    char buf[PATH_MAX];
    std::string cwd = getcwd(buf, sizeof(buf)) ? buf : "/";
    full = path.empty() ? cwd : cwd + "/" + path;
  }
  std::vector<std::string> parts;
  size_t start = 0;
  // Splits on "/", and the "<=" makes sure the last part is seen. ".." drops the previous part and
  // stops at the root: with cwd /home/x, "a/../b/./c" gives /home/x/b/c.
  while (start <= full.size()) {
    size_t end = full.find('/', start);
    if (end == std::string::npos) end = full.size();
    std::string part = full.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

}  // namespace

void SetCommandLine(std::vector<std::string> words) {
  delete g_command_line;
  g_command_line = new std::vector<std::string>(std::move(words));
}

const std::vector<std::string>& CommandLine() {
  if (!g_command_line) g_command_line = new std::vector<std::string>(readProcCmdline());
  return *g_command_line;
}

std::string CurrentPathFor(const std::string& program_word) {
  // A failed search gives "", which absolutePath turns into the working directory, so the parent
  // of the working directory comes back: /srv/app gives /srv.
  std::string abs = absolutePath(lookPath(program_word));
  size_t slash = abs.rfind('/');
  return abs.substr(0, slash);
}

std::string GetCurrentPath() {
  const auto& words = CommandLine();
  return CurrentPathFor(words.empty() ? "" : words[0]);
}

std::string GetCWD() {
  char buf[PATH_MAX];
  if (!getcwd(buf, sizeof(buf))) {
    LogWarn("无法获取当前工作目录: %v", std::string("getwd: ") + strerror(errno));
    return "/";
  }
  std::string dir = buf;
  slashes(&dir);
  return dir.empty() ? "/" : dir;
}

bool IsDevelopmentExecutable(const std::string& executable_path, const char* dev_env) {
  if (dev_env && std::string(dev_env) == "1") return true;
  // Keeps the directory with its trailing "/". A path without "/" gives "" and fails the test,
  // while "/tmp/go-build123/b001/exe/main" passes.
  std::string dir = executable_path.substr(0, executable_path.rfind('/') + 1);
  return dir.rfind("/tmp/go-build", 0) == 0;
}

bool IsGORunMode() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  const char* dev_env = getenv("VELMORA_DEV");
  if (n < 0) {
    LogWarn("无法获取可执行文件路径: %v",
            std::string("readlink /proc/self/exe: ") + strerror(errno));
    // When the executable path cannot be read, only VELMORA_DEV decides.
    return dev_env && std::string(dev_env) == "1";
  }
  return IsDevelopmentExecutable(std::string(buf, static_cast<size_t>(n)), dev_env);
}

}  // namespace utils
