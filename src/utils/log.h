// Process-wide levelled logger.
//
// A call takes a message and optional values. When the message holds no "%"
// (or holds "%%"), each value is appended after one blank in its default text
// form; otherwise the message is a format whose %s, %v, %d and %q verbs the
// values fill, in order. Every entry becomes one line:
//   "2024/05/01 09:30:00.125 [I]  message\n"
// In development mode the line goes to standard output with a coloured tag and
// the caller's "[file.cpp:line] " position; in service mode it is queued (1000
// entries, a full queue blocks the caller) for the rotating file writer.
//
// Thread-safety: every function here may be called from any thread.
#pragma once

#include <charconv>
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace utils {

enum class LogLevel { kError, kWarning, kInfo };

// One value handed to a log call, already turned into text. A list keeps its
// items so that %q can quote each of them ("[\"a\" \"b\"]") and %v lists them
// ("[a b]").
struct LogArg {
  LogArg(std::string_view s) : text(s) {}
  LogArg(const char* s) : text(s ? s : "") {}
  LogArg(const std::string& s) : text(s) {}
  LogArg(const std::vector<std::string>& items) : list(items), is_list(true) {}
  template <typename T>
  requires std::is_arithmetic_v<T> LogArg(T v) : text(numberText(v)) {}

  std::string text;
  std::vector<std::string> list;
  bool is_list = false;

 private:
  template <typename T>
  static std::string numberText(T v) {
    if constexpr (std::is_same_v<T, bool>) {
      return v ? "true" : "false";
    } else if constexpr (std::is_floating_point_v<T>) {
      char buf[64];  // shortest form that reads back as the same value
      auto res = std::to_chars(buf, buf + sizeof(buf), v);
      return std::string(buf, res.ptr);
    } else {
      return std::to_string(v);
    }
  }
};

// The message and the position of the call that made it.
struct LogMessage {
  LogMessage(const char* m, std::source_location loc = std::source_location::current())
      : text(m), where(loc) {}
  LogMessage(std::string_view m, std::source_location loc = std::source_location::current())
      : text(m), where(loc) {}
  LogMessage(const std::string& m, std::source_location loc = std::source_location::current())
      : text(m), where(loc) {}
  std::string_view text;
  std::source_location where;
};

// Builds the entry text from a message and its values (exposed for tests).
std::string FormatLogText(std::string_view message, const std::vector<LogArg>& args);

// Writes one entry through the configured outputs.
void LogWrite(LogLevel level, const LogMessage& message, const std::vector<LogArg>& args);

template <typename... Args>
void LogError(LogMessage message, Args&&... args) {
  LogWrite(LogLevel::kError, message, {LogArg(std::forward<Args>(args))...});
}
template <typename... Args>
void LogWarn(LogMessage message, Args&&... args) {
  LogWrite(LogLevel::kWarning, message, {LogArg(std::forward<Args>(args))...});
}
template <typename... Args>
void LogInfo(LogMessage message, Args&&... args) {
  LogWrite(LogLevel::kInfo, message, {LogArg(std::forward<Args>(args))...});
}

// Output set-up. Before any of these runs, lines go to standard output with a
// coloured tag and no source position (the start-up console form).
void LogToConsole();                      // development mode
void LogToFile(const std::string& path);  // service mode, queued
void LogFlush();                          // drains the queue (tests, exit)
void LogReset();                          // back to the start-up console form (tests)

}  // namespace utils
