/*
 * Writes log lines to one file with plain POSIX calls, keeping its own line and byte counts so it
 * knows when to rotate. Open loads those counts from whatever file is already at the path.
 * WriteMsg checks the counts before each line, and rotate renames the full file to the first free
 * numbered name, then calls Open again for a fresh file under the path.
 */
#include "utils/log_file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "utils/log_format.h"

namespace utils {
namespace {

std::string errnoText(const std::string& op, const std::string& path, int err) {
  return op + " " + path + ": " + strerror(err);
}

// Counts the line feeds of an open file from its start.
int64_t countLines(const std::string& path) {
  // An unreadable file counts as 0 lines, and a last line without a line feed is not counted.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  int64_t count = 0;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof(buf))) > 0) {
    for (ssize_t i = 0; i < n; ++i) count += buf[i] == '\n';
  }
  close(fd);
  return count;
}

}  // namespace

FileLogWriter::FileLogWriter(std::string path, int64_t max_lines, int64_t max_size)
    : path_(std::move(path)), max_lines_(max_lines), max_size_(max_size) {
  // Splits at the last dot after the last slash: "/var/log/app.log" gives "/var/log/app" and
  // ".log". In "/var/log.d/app" the only dot comes before the last slash, so the whole path is the
  // name and ".log" is the suffix.
  size_t slash = path_.rfind('/');
  size_t dot = path_.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    name_only_ = path_.substr(0, dot);
    suffix_ = path_.substr(dot);
  } else {
    name_only_ = path_;
    suffix_ = ".log";
  }
}

FileLogWriter::~FileLogWriter() {
  closeFile();
}

void FileLogWriter::closeFile() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

std::string FileLogWriter::RotatedName(int n) const {
  char num[16];
  // Three digits with leading zeros: n = 7 gives "/var/log/app..007.log".
  snprintf(num, sizeof(num), "%03d", n);
  return name_only_ + ".." + num + suffix_;
}

std::string FileLogWriter::Open() {
  closeFile();
  // Counters are reset first, so a failed open leaves fd_ at -1 with 0 lines and 0 bytes, and
  // WriteMsg then reports the file as closed.
  lines_ = 0;
  size_ = 0;
  fd_ = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0660);
  if (fd_ < 0) return errnoText("open", path_, errno);
  // The creation mask may have narrowed the mode, and an older file may have
  // another one: the log is always group-readable and writable, never more.
  fchmod(fd_, 0660);
  struct stat st {};
  if (fstat(fd_, &st) == 0) size_ = st.st_size;
  lines_ = countLines(path_);
  return "";
}

std::string FileLogWriter::rotate() {
  struct stat st {};
  std::string target;
  for (int n = 1; n <= kMaxFiles; ++n) {
    std::string candidate = RotatedName(n);
    // The first number whose name does not exist is taken, so a gap left by a deleted file is
    // reused; lstat counts even a dangling link as taken.
    if (lstat(candidate.c_str(), &st) != 0) {
      target = candidate;
      break;
    }
  }
  // When all 999 names are taken, the current file stays open; its counts are still at the limit,
  // so the next WriteMsg tries again.
  if (target.empty()) return "Rotate: Cannot find free log number to rename " + path_;

  closeFile();
  std::string error;
  if (rename(path_.c_str(), target.c_str()) != 0) {
    error = "Rotate: " + errnoText("rename", path_, errno);
  } else {
    chmod(target.c_str(), 0440);
  }
  // Whatever happened to the old file, writing goes on under the path.
  std::string open_error = Open();
  if (!open_error.empty()) return "Rotate StartLogger: " + open_error;
  return error;
}

std::string FileLogWriter::WriteMsg(std::string_view line) {
  // Rotation comes before the write. With max_lines 100000 the file takes its 100000th line, and
  // the next entry starts a new file. The size may pass max_size by at most the last line.
  if (lines_ >= max_lines_ || size_ >= max_size_) {
    std::string error = rotate();
    if (!error.empty()) {
      fprintf(stderr, "FileLogWriter(%s): %s\n", GoQuote(path_).c_str(), error.c_str());
    }
  }
  if (fd_ < 0) return "write " + path_ + ": file already closed";
  size_t done = 0;
  // Partial writes and EINTR are retried until the whole line is out, and the counts grow only
  // after that.
  while (done < line.size()) {
    ssize_t n = write(fd_, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errnoText("write", path_, errno);
    }
    done += static_cast<size_t>(n);
  }
  ++lines_;
  size_ += static_cast<int64_t>(line.size());
  return "";
}

}  // namespace utils
