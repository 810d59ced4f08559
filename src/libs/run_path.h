// The run path rule: a console started by hand from a terminal keeps its
// runtime directory under its working directory; an installed service keeps
// it beside its executable.
#pragma once

#include <string>

namespace libs {

// The working directory + "/" when there is no service system or the process
// is interactive, else the executable's directory + "/"; "\" made "/".
std::string GetRunPath();
// GetRunPath() + "runtime/" + name + ".log".
std::string GetLogFileName(const std::string& name);

// The rule itself, for a chosen mode and directories (for tests).
std::string RunPathFor(bool interactive, const std::string& cwd, const std::string& exe_dir);

}  // namespace libs
