// The text forms behind the logger: Go-style quoting and verbs, the time
// stamp and the assembled line.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "utils/log.h"

namespace utils {

// Double-quoted form with Go's escapes: \" \\ \a \b \f \n \r \t \v, \xNN for
// other control bytes and invalid UTF-8, \uNNNN for C1 controls.
std::string GoQuote(std::string_view text);

// "YYYY/MM/DD HH:MM:SS.mmm" in local time.
std::string LogTimeStamp(const timespec& when);

struct LogLineParts {
  LogLevel level = LogLevel::kInfo;
  std::string_view time_stamp;
  bool colour = false;
  std::string_view position;  // "file.cpp:12", empty for none
  std::string_view text;
};
// "<time> <tag> [<position>] " + " " + text + "\n".
std::string BuildLogLine(const LogLineParts& parts);

}  // namespace utils
