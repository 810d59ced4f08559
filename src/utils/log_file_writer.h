// The log file output: appends entries to one file and rotates it before an
// entry once it holds max_lines lines or max_size bytes. The full file moves
// to "<path without its extension>..NNN<extension>" (first free NNN from 001
// to 999) with permission 0440, and a new file is opened under the path.
//
// Thread-safety: none; the logger's one writer thread owns it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace utils {

class FileLogWriter {
 public:
  static constexpr int64_t kMaxLines = 100000;
  static constexpr int64_t kMaxSize = 268435456;  // 256 MiB
  static constexpr int kMaxFiles = 999;

  explicit FileLogWriter(std::string path, int64_t max_lines = kMaxLines,
                         int64_t max_size = kMaxSize);
  ~FileLogWriter();
  FileLogWriter(const FileLogWriter&) = delete;
  FileLogWriter& operator=(const FileLogWriter&) = delete;

  // Opens (creating with 0660, and setting 0660) for appending and takes the
  // line count and size from the existing file. Returns "" or the error.
  std::string Open();
  // Rotates when due (a rotation failure is reported on standard error and
  // writing goes on into the current file), then writes the line. Returns ""
  // or the write error.
  std::string WriteMsg(std::string_view line);

  const std::string& path() const { return path_; }
  int64_t lines() const { return lines_; }
  int64_t size() const { return size_; }
  // The name the file moves to under rotation number n.
  std::string RotatedName(int n) const;

 private:
  std::string rotate();
  void closeFile();

  // Constant after construction
  const std::string path_;
  const int64_t max_lines_;
  const int64_t max_size_;
  std::string name_only_;  // path without its extension
  std::string suffix_;     // the extension, ".log" when the path has none

  int fd_ = -1;
  int64_t lines_ = 0;
  int64_t size_ = 0;
};

}  // namespace utils
