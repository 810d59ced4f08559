// The console's unit and init-script templates and the quoting rules that
// make a command line survive systemd's and /bin/sh's parsing unchanged.

#include <cstdio>

#include "utils/svc_platform.h"

namespace utils {

// Keys: Description, ConditionPath, Dependencies (one line each), ExecStart.
const char* const kSvcSystemdTemplate =
    "[Unit]\n"
    "Description={{Description}}\n"
    "ConditionFileIsExecutable={{ConditionPath}}\n"
    "{{Dependencies}}"
    "\n"
    "[Service]\n"
    "LimitNOFILE=65536\n"
    "StartLimitInterval=5\n"
    "StartLimitBurst=10\n"
    "ExecStart={{ExecStart}}\n"
    "Restart=always\n"
    "RestartSec=120\n"
    "\n"
    "[Install]\n"
    "WantedBy=multi-user.target\n";

// Keys: Description, DisplayName, Path (comment-safe), Command (the body of a
// double-quoted shell string holding single-quoted words).
//
// The command is started with `eval "exec $cmd" &`: eval undoes the word
// quoting, and exec makes the background child become the program, so $! is
// the program's PID. The stop loop counts with a word list because /bin/sh
// may not know brace ranges.
const char* const kSvcSysVTemplate =
    "#!/bin/sh\n"
    "# For RedHat and cousins:\n"
    "# chkconfig: - 99 01\n"
    "# description: {{Description}}\n"
    "# processname: {{Path}}\n"
    "\n"
    "### BEGIN INIT INFO\n"
    "# Provides:          {{Path}}\n"
    "# Required-Start:\n"
    "# Required-Stop:\n"
    "# Default-Start:     2 3 4 5\n"
    "# Default-Stop:      0 1 6\n"
    "# Short-Description: {{DisplayName}}\n"
    "# Description:       {{Description}}\n"
    "### END INIT INFO\n"
    "\n"
    "cmd=\"{{Command}}\"\n"
    "\n"
    "name=$(basename \"$(readlink -f \"$0\")\")\n"
    "pid_file=\"/var/run/$name.pid\"\n"
    "stdout_log=\"/var/log/$name.log\"\n"
    "stderr_log=\"/var/log/$name.err\"\n"
    "\n"
    "[ -e \"/etc/sysconfig/$name\" ] && . \"/etc/sysconfig/$name\"\n"
    "\n"
    "get_pid() {\n"
    "    cat \"$pid_file\"\n"
    "}\n"
    "\n"
    "is_running() {\n"
    "    [ -f \"$pid_file\" ] && ps -p \"$(get_pid)\" > /dev/null 2>&1\n"
    "}\n"
    "\n"
    "case \"$1\" in\n"
    "    start)\n"
    "        if is_running; then\n"
    "            echo \"Already started\"\n"
    "        else\n"
    "            echo \"Starting $name\"\n"
    "            eval \"exec $cmd\" >> \"$stdout_log\" 2>> \"$stderr_log\" &\n"
    "            echo $! > \"$pid_file\"\n"
    "            if ! is_running; then\n"
    "                echo \"Unable to start, see $stdout_log and $stderr_log\"\n"
    "                exit 1\n"
    "            fi\n"
    "        fi\n"
    "    ;;\n"
    "    stop)\n"
    "        if is_running; then\n"
    "            printf '%s' \"Stopping $name..\"\n"
    "            kill \"$(get_pid)\"\n"
    "            for i in 1 2 3 4 5 6 7 8 9 10\n"
    "            do\n"
    "                if ! is_running; then\n"
    "                    break\n"
    "                fi\n"
    "                printf '.'\n"
    "                sleep 1\n"
    "            done\n"
    "            echo\n"
    "            if is_running; then\n"
    "                echo \"Not stopped; may still be shutting down or shutdown may have failed\"\n"
    "                exit 1\n"
    "            else\n"
    "                echo \"Stopped\"\n"
    "                if [ -f \"$pid_file\" ]; then\n"
    "                    rm \"$pid_file\"\n"
    "                fi\n"
    "            fi\n"
    "        else\n"
    "            echo \"Not running\"\n"
    "        fi\n"
    "    ;;\n"
    "    restart)\n"
    "        \"$0\" stop\n"
    "        if is_running; then\n"
    "            echo \"Unable to stop, will not attempt to start\"\n"
    "            exit 1\n"
    "        fi\n"
    "        \"$0\" start\n"
    "    ;;\n"
    "    status)\n"
    "        if is_running; then\n"
    "            echo \"Running\"\n"
    "        else\n"
    "            echo \"Stopped\"\n"
    "            exit 1\n"
    "        fi\n"
    "    ;;\n"
    "    *)\n"
    "    echo \"Usage: $0 {start|stop|restart|status}\"\n"
    "    exit 1\n"
    "    ;;\n"
    "esac\n"
    "\n"
    "exit 0\n";

// Scans left to right and replaces each {{key}} with its value, copying the text in between;
// "a{{X}}b" with X="1" gives "a1b". Keys must match exactly, with no trimming. Values are not
// scanned again, so braces inside a value are copied as they are. A "}}" with no "{{" before it is
// plain text. On error `result` holds the output built so far.
std::string RenderSvcTemplate(const std::string& tmpl,
                              const std::map<std::string, std::string>& values,
                              std::string* result) {
  result->clear();
  size_t pos = 0;
  while (true) {
    size_t open = tmpl.find("{{", pos);
    if (open == std::string::npos) break;
    // The search starts after the "{{", so "{{}}" yields an empty key, which is unknown unless
    // `values` holds "".
    size_t close = tmpl.find("}}", open + 2);
    if (close == std::string::npos)
      return "template: unclosed \"{{\" at offset " + std::to_string(open);
    std::string key = tmpl.substr(open + 2, close - open - 2);
    auto it = values.find(key);
    if (it == values.end()) return "template: unknown key \"" + key + "\"";
    // Copies the literal text from the end of the last placeholder up to this one.
    result->append(tmpl, pos, open - pos);
    result->append(it->second);
    pos = close + 2;
  }
  result->append(tmpl, pos, std::string::npos);
  return "";
}

namespace {

// The C escape systemd's word parser undoes for a control character.
std::string controlEscape(unsigned char c) {
  // Newline, tab and carriage return get their named escapes, and every other byte gets \xHH: 0x01
  // becomes "\x01", five characters, which fit buf with its NUL.
  switch (c) {
    case '\n':
      return "\\n";
    case '\t':
      return "\\t";
    case '\r':
      return "\\r";
    default: {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\x%02x", c);
      return buf;
    }
  }
}

}  // namespace

// The executable is the first word of ExecStart and is not quoted, so a space becomes \x20, quotes
// and backslashes get a backslash, and '%' and '$' are doubled to stop specifier and variable
// expansion; "/opt/my app/run" becomes "/opt/my\x20app/run".
std::string SystemdExecPath(const std::string& path) {
  std::string out;
  for (unsigned char c : path) {
    if (c == ' ')
      out += "\\x20";
    else if (c == '\\')
      out += "\\\\";
    else if (c == '"' || c == '\'')
      out += std::string("\\") + static_cast<char>(c);
    else if (c == '%')
      out += "%%";
    else if (c == '$')
      out += "$$";
    else if (c < 0x20 || c == 0x7f)
      out += controlEscape(c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

// ConditionFileIsExecutable= takes the path as raw text, so only '%' is doubled; nothing else is
// escaped.
std::string SystemdConditionPath(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '%')
      out += "%%";
    else if (c == '\n')
      out += ' ';  // would end the line; such a path cannot be named here
    else
      out += c;
  }
  return out;
}

// Inside the double quotes only '"' and '\' need a backslash, and single quotes pass through as
// they are; `say "hi"` becomes `"say \"hi\""`, and an empty argument becomes `""`.
std::string SystemdQuoteArg(const std::string& arg) {
  std::string out = "\"";
  for (unsigned char c : arg) {
    if (c == '"')
      out += "\\\"";
    else if (c == '\\')
      out += "\\\\";
    else if (c == '$')
      out += "$$";
    else if (c == '%')
      out += "%%";
    else if (c < 0x20 || c == 0x7f)
      out += controlEscape(c);
    else
      out += static_cast<char>(c);
  }
  out += '"';
  return out;
}

// A single quote cannot appear inside single quotes, so each one closes the quote, adds an escaped
// quote and reopens: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

// Backslash, '$', '`' and '"' are the only characters still special inside shell double quotes, so
// the result placed between "" gives back `text` unchanged; this is how the SysV script's
// cmd="..." holds a single-quoted command line.
std::string ShellDoubleQuoteBody(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '$' || c == '`' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// The path and each argument are single-quoted and joined with single spaces; an empty argument
// becomes '' and so still counts as a word.
std::string ShellCommandLine(const std::string& path, const std::vector<std::string>& args) {
  std::string out = ShellQuote(path);
  for (const auto& a : args) out += " " + ShellQuote(a);
  return out;
}

// Carriage returns and line feeds are swapped for spaces one for one, so the length stays the
// same.
std::string OneLine(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

}  // namespace utils
