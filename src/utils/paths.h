// Where the program runs from: the executable's directory, the working
// directory, the command line it was started with and the development-mode
// test.
//
// Thread-safety: SetCommandLine is called once at start-up before any other
// thread exists; everything else only reads.
#pragma once

#include <string>
#include <vector>

namespace utils {

// Records the command line (program name first). Until it is called,
// CommandLine() reads /proc/self/cmdline.
void SetCommandLine(std::vector<std::string> words);
const std::vector<std::string>& CommandLine();

// The directory of the executable, found by looking the first command-line
// word up as the executable search path does; no trailing "/". A failed
// search yields the parent of the working directory.
std::string GetCurrentPath();
// Same rule for an explicit program word and working directory (for tests).
std::string CurrentPathFor(const std::string& program_word);

// The working directory with every "\" made "/"; "/" when it cannot be read.
std::string GetCWD();

// Development mode: the executable sits under "/tmp/go-build...", or the
// environment variable VELMORA_DEV is "1".
bool IsGORunMode();
// The rule behind IsGORunMode for a given executable path and VELMORA_DEV value.
bool IsDevelopmentExecutable(const std::string& executable_path, const char* dev_env);

}  // namespace utils
