/*
 * Turns a message and its values into one log line and sends it either to standard output or, in
 * file mode, through a bounded queue to a single detached writer thread that owns the
 * FileLogWriter. LogWrite formats the text with goFormat, reads the mode under mu, and then either
 * writes the line at once under console_mu or enqueues it. The writer pops an entry under mu,
 * writes it under file_mu and only then counts it done. LogFlush waits until that count is zero,
 * and LogToConsole, LogToFile and LogReset flush before they swap the file or mode, so lines
 * already queued reach the old file.
 */
#include "utils/log.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "utils/log_file_writer.h"
#include "utils/log_format.h"

namespace utils {
namespace {

// Once this many entries wait, enqueue blocks the logging thread until the writer takes one.
constexpr size_t kQueueCapacity = 1000;

// ---- Go-style formatting -----------------------------------------------------

bool isInteger(const std::string& text) {
  // An optional leading sign followed by at least one digit: "-12" and "+7" pass, while "-", ""
  // and "1.5" do not.
  size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  if (i >= text.size()) return false;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// Items are joined by one blank inside brackets, e.g. {"a","b"} gives [a b], or ["a" "b"] when
// quoted; an empty list gives [].
std::string listText(const LogArg& arg, bool quoted) {
  std::string out = "[";
  for (size_t i = 0; i < arg.list.size(); ++i) {
    if (i) out += ' ';
    out += quoted ? GoQuote(arg.list[i]) : arg.list[i];
  }
  return out + "]";
}

// Text arrives already converted, so %d only checks that it looks like an integer: 42 prints 42
// and "abc" prints %!d(string=abc). An unknown verb such as %x prints %!x(value).
std::string verbText(char verb, const LogArg& arg) {
  switch (verb) {
    case 'q':
      return arg.is_list ? listText(arg, true) : GoQuote(arg.text);
    case 'd':
      if (arg.is_list) return listText(arg, false);
      if (isInteger(arg.text)) return arg.text;
      return "%!d(string=" + arg.text + ")";
    case 's':
    case 'v':
      return arg.is_list ? listText(arg, false) : arg.text;
    default:
      return std::string("%!") + verb + "(" + (arg.is_list ? listText(arg, false) : arg.text) + ")";
  }
}

// Pads to the width of the verb: blanks on the left, on the right with "-",
// zeros on the left with "0" for numbers.
std::string pad(std::string text, size_t width, bool left_align, bool zero) {
  // Text already at or beyond the width is returned unchanged; the width is measured in bytes.
  if (text.size() >= width) return text;
  size_t fill = width - text.size();
  if (left_align) return text + std::string(fill, ' ');
  if (zero) {
    // The sign stays in front of the zeros: pad("-42", 6, false, true) gives "-00042".
    size_t sign = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    return text.substr(0, sign) + std::string(fill, '0') + text.substr(sign);
  }
  return std::string(fill, ' ') + text;
}

// Reads each verb as flags, then a decimal width, then the verb letter. Only the "-" and "0" flags
// change the output; "+", "#" and blank are accepted and ignored. Values are used in order, one
// per verb, except for %%.
std::string goFormat(std::string_view format, const std::vector<LogArg>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    bool left_align = false, zero = false;
    size_t j = i + 1;
    while (j < format.size() && strchr("+-# 0", format[j])) {
      left_align |= format[j] == '-';
      zero |= format[j] == '0';
      ++j;
    }
    size_t width = 0;
    while (j < format.size() && format[j] >= '0' && format[j] <= '9') {
      width = width * 10 + static_cast<size_t>(format[j] - '0');
      ++j;
    }
    // A format ending in "%" or "%5" has no verb, so the marker is added and the rest of the
    // format is dropped.
    if (j >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[j];
    i = j;
    if (verb == '%') {
      out += '%';
      continue;
    }
    // More verbs than values: "%s %s" with the one value a gives "a %!s(MISSING)".
    if (next >= args.size()) {
      out += std::string("%!") + verb + "(MISSING)";
      continue;
    }
    // Zero padding applies to %d only; "%05s" pads with blanks.
    out += pad(verbText(verb, args[next++]), width, left_align, zero && verb == 'd');
  }
  // Unused values are listed, so "%s" with a and b gives "a%!(EXTRA b)".
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += args[k].is_list ? listText(args[k], false) : args[k].text;
    }
    out += ")";
  }
  return out;
}

// ---- outputs ---------------------------------------------------------------

enum class Mode { kStartup, kConsole, kFile };

// The logger's state. It is never destroyed, so that a log call or the
// writer thread running while the process exits never meets a dead object.
struct Logger {
  std::mutex mu;
  Mode mode = Mode::kStartup;  // guarded by mu

  // Queued mode: entries waiting for the writer thread.
  std::deque<std::string> queue;      // guarded by mu
  // Counts an entry from enqueue until the writer has finished writing it, so LogFlush returns
  // only after the write itself, not merely after the pop.
  size_t unwritten = 0;               // queued or being written; guarded by mu
  std::condition_variable not_empty;  // writer waits for entries
  std::condition_variable not_full;   // callers wait for room
  std::condition_variable drained;    // LogFlush waits for unwritten == 0
  bool writer_started = false;        // guarded by mu

  std::mutex file_mu;  // guards file (swapped by LogToFile)
  std::unique_ptr<FileLogWriter> file;

  std::mutex console_mu;  // keeps console lines whole
};

Logger& logger() {
  static Logger* instance = new Logger();
  return *instance;
}

void writeConsole(const std::string& line) {
  Logger& lg = logger();
  std::lock_guard<std::mutex> hold(lg.console_mu);
  // console_mu keeps lines from different threads from interleaving, and each line is flushed at
  // once so it appears even when stdout is block-buffered.
  if (fwrite(line.data(), 1, line.size(), stdout) != line.size() || fflush(stdout) != 0) {
    fprintf(stderr, "unable to WriteMsg to adapter:console,error:%s\n", strerror(errno));
  }
}

void writerLoop() {
  Logger& lg = logger();
  while (true) {
    std::string line;
    {
      std::unique_lock<std::mutex> hold(lg.mu);
      lg.not_empty.wait(hold, [&] { return !lg.queue.empty(); });
      line = std::move(lg.queue.front());
      lg.queue.pop_front();
      // The entry is taken and mu is released before writing, so callers can enqueue while the
      // disk write runs; not_full wakes one caller blocked on a full queue.
      lg.not_full.notify_one();
    }
    try {
      // Holding file_mu during the write keeps LogToFile or LogToConsole from destroying the
      // writer under it. A null file or an exception is reported on standard error, and the entry
      // is still counted done, so LogFlush is not left waiting for it.
      std::lock_guard<std::mutex> hold(lg.file_mu);
      std::string error = lg.file ? lg.file->WriteMsg(line) : "no log file";
      if (!error.empty()) {
        fprintf(stderr, "unable to WriteMsg to adapter:file,error:%s\n", error.c_str());
      }
    } catch (const std::exception& e) {
      fprintf(stderr, "unable to WriteMsg to adapter:file,error:%s\n", e.what());
    }
    std::lock_guard<std::mutex> hold(lg.mu);
    if (--lg.unwritten == 0) lg.drained.notify_all();
  }
}

void enqueue(std::string line) {
  Logger& lg = logger();
  std::unique_lock<std::mutex> hold(lg.mu);
  lg.not_full.wait(hold, [&] { return lg.queue.size() < kQueueCapacity; });
  lg.queue.push_back(std::move(line));
  ++lg.unwritten;
  lg.not_empty.notify_one();
}

std::string baseName(const char* file) {
  // Keeps only the last "/"-separated part: "/src/app/main.cpp" gives "main.cpp".
  const char* slash = strrchr(file, '/');
  return slash ? slash + 1 : file;
}

}  // namespace

std::string FormatLogText(std::string_view message, const std::vector<LogArg>& args) {
  // With no values the message is used as is, so "100%" stays "100%".
  if (args.empty()) return std::string(message);
  // A message with a "%" and no "%%" is a format. Otherwise each value is appended as " %v", e.g.
  // ("count", 3) gives "count 3".
  bool is_format =
      message.find('%') != std::string_view::npos && message.find("%%") == std::string_view::npos;
  if (is_format) return goFormat(message, args);
  std::string format(message);
  for (size_t i = 0; i < args.size(); ++i) format += " %v";
  return goFormat(format, args);
}

void LogWrite(LogLevel level, const LogMessage& message, const std::vector<LogArg>& args) {
  timespec now{};
  // The stamp is taken before any wait on a full queue, so it records the time of the call.
  clock_gettime(CLOCK_REALTIME, &now);
  std::string stamp = LogTimeStamp(now);
  std::string text = FormatLogText(message.text, args);

  Mode mode;
  {
    std::lock_guard<std::mutex> hold(logger().mu);
    mode = logger().mode;
  }
  LogLineParts parts;
  parts.level = level;
  parts.time_stamp = stamp;
  parts.text = text;
  // File lines carry neither colour codes nor a position.
  if (mode == Mode::kFile) {
    enqueue(BuildLogLine(parts));
    return;
  }
  parts.colour = true;
  std::string position;
  // Start-up mode is coloured but has no position; development mode adds a position such as
  // "main.cpp:42".
  if (mode == Mode::kConsole) {
    position = baseName(message.where.file_name()) + ":" + std::to_string(message.where.line());
    parts.position = position;
  }
  writeConsole(BuildLogLine(parts));
}

void LogFlush() {
  Logger& lg = logger();
  std::unique_lock<std::mutex> hold(lg.mu);
  // Waits until the writer has finished every queued entry; with nothing queued it returns at
  // once.
  lg.drained.wait(hold, [&] { return lg.unwritten == 0; });
  hold.unlock();
  std::lock_guard<std::mutex> console(lg.console_mu);
  fflush(stdout);
}

void LogToConsole() {
  // Flushing first lets queued entries reach the file before reset closes it.
  LogFlush();
  Logger& lg = logger();
  {
    std::lock_guard<std::mutex> hold(lg.file_mu);
    lg.file.reset();
  }
  std::lock_guard<std::mutex> hold(lg.mu);
  lg.mode = Mode::kConsole;
}

void LogReset() {
  // Goes through LogToConsole so the queue is drained and the file closed first.
  LogToConsole();
  std::lock_guard<std::mutex> hold(logger().mu);
  logger().mode = Mode::kStartup;
}

void LogToFile(const std::string& path) {
  LogFlush();
  Logger& lg = logger();
  // The new writer is opened before file_mu is taken, so the writer thread is not blocked while
  // the file is opened and its lines counted.
  auto file = std::make_unique<FileLogWriter>(path);
  std::string error = file->Open();
  // A failed open is only reported. File mode is still set, and each later entry then fails in
  // WriteMsg and is reported on standard error by the writer thread.
  if (!error.empty()) {
    fprintf(stderr, "FileLogWriter(%s): %s\n", GoQuote(path).c_str(), error.c_str());
  }
  {
    std::lock_guard<std::mutex> hold(lg.file_mu);
    lg.file = std::move(file);
  }
  std::lock_guard<std::mutex> hold(lg.mu);
  lg.mode = Mode::kFile;
  // The writer thread and the exit flush are set up once; later calls only swap the file.
  if (!lg.writer_started) {
    lg.writer_started = true;
    std::thread(writerLoop).detach();
    // Entries still queued when the process exits reach the file first.
    atexit([] { LogFlush(); });
  }
}

}  // namespace utils
