#include "utils/cache/cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>

namespace cache {
namespace {

constexpr size_t kExpiryWidth = 10;
constexpr size_t kHeaderSize = kExpiryWidth + 1;  // expiry and "\n"

std::string errnoText(const std::string& op, const std::string& path, int err) {
  return op + " " + path + ": " + strerror(err);
}

// Reads the whole file; a failure part-way counts the bytes read so far.
std::string readAll(int fd) {
  std::string content;
  char buf[4096];
  while (true) {
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  return content;
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The expiry field as a signed decimal (optional sign, then digits only);
// anything else counts as 0, "never expires".
int64_t parseExpiry(std::string_view field) {
  size_t start = (!field.empty() && field[0] == '+') ? 1 : 0;
  int64_t value = 0;
  auto res = std::from_chars(field.data() + start, field.data() + field.size(), value);
  if (res.ec != std::errc() || res.ptr != field.data() + field.size()) return 0;
  if (start == 1 && field.size() > 1 && field[1] == '-') return 0;
  return value;
}

std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

}  // namespace

Cache::Cache(std::string data_path, std::string suffix)
    : data_path_(std::move(data_path)), suffix_(std::move(suffix)) {}

std::string Cache::GetPath() const {
  std::string path = data_path_;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path + "/";
}

std::string Cache::filePath(const std::string& name) const {
  return GetPath() + name + suffix_;
}

std::string Cache::Get(const std::string& name, std::string* value) {
  std::unique_lock<std::shared_mutex> hold(map_lock_);
  value->clear();
  std::string path = filePath(name);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "文件不存在:" + path;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errnoText("open", path, errno);
  std::string content = readAll(fd);
  close(fd);
  if (content.size() < kHeaderSize) return "content format error";
  int64_t expiry = parseExpiry(std::string_view(content).substr(0, kExpiryWidth));
  if (expiry > 0 && static_cast<int64_t>(time(nullptr)) >= expiry) return "";
  value->assign(content, kHeaderSize, std::string::npos);
  return "";
}

std::string Cache::Set(const std::string& name, std::string_view value, int64_t validity) {
  std::string expiry = cache_fill(validity);
  // Only a non-negative expiry of at most ten digits fits the record layout
  // and reads back as the time it names.
  if (validity < 0 || expiry.size() > kExpiryWidth) {
    return "expiry " + std::to_string(validity) + " does not fit the record";
  }
  std::unique_lock<std::shared_mutex> hold(map_lock_);
  std::string path = filePath(name);

  // The record is written beside its final place and renamed over it, so a
  // reader or a crash sees either the old record or the complete new one.
  std::string tmp = path + ".tmp-XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return errnoText("open", path, errno);

  std::string error;
  std::string record = expiry + "\n";
  record.append(value);
  if (!writeAll(fd, record)) {
    error = errnoText("write", tmp, errno);
  } else if (fchmod(fd, 0600) != 0) {
    // Set on the open file so that the creation mask can neither widen
    // nor narrow the owner-only mode.
    error = errnoText("chmod", tmp, errno);
  } else if (fsync(fd) != 0) {
    error = errnoText("sync", tmp, errno);
  }
  if (close(fd) != 0 && error.empty()) error = errnoText("close", tmp, errno);
  if (error.empty() && rename(tmp.c_str(), path.c_str()) != 0) {
    error = errnoText("rename", tmp, errno);
  }
  if (!error.empty()) {
    unlink(tmp.c_str());
    return error;
  }
  // Make the rename itself durable.
  int dir_fd = open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    fsync(dir_fd);
    close(dir_fd);
  }
  return "";
}

std::string Cache::Delete(const std::string& name) {
  std::unique_lock<std::shared_mutex> hold(map_lock_);
  std::string path = filePath(name);
  if (unlink(path.c_str()) != 0) return errnoText("remove", path, errno);
  return "";
}

std::string cache_fill(int64_t n) {
  std::string text = std::to_string(n);
  if (text.size() >= kExpiryWidth) return text;
  return std::string(kExpiryWidth - text.size(), '0') + text;
}

}  // namespace cache
