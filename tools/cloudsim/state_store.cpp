/*
 * Saves the model's JSON by writing it to path.tmp, syncing it to disk and renaming it over path,
 * and deletes the temporary file on any failure. Loading reads the whole file and parses it
 * without exceptions. A missing file and a malformed one both return false, and only the malformed
 * one sets *error.
 */
#include "state_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace cloudsim {

bool SaveStateFile(const std::string& path, const Json& state, std::string* error) {
  std::string tmp = path + ".tmp";
  // Indents by one space. Invalid UTF-8 in strings is replaced rather than making dump throw.
  std::string text = state.dump(1, ' ', false, Json::error_handler_t::replace) + "\n";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot write " + tmp + ": " + std::strerror(errno);
    return false;
  }
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    // An interrupted write is retried. Any other error, or a write of zero bytes, aborts the save.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = "cannot write " + tmp + ": " + std::strerror(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    written += static_cast<size_t>(n);
  }
  bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!synced || std::rename(tmp.c_str(), path.c_str()) != 0) {
    *error = "cannot replace " + path + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool LoadStateFile(const std::string& path, Json* state, std::string* error) {
  error->clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  *state = Json::parse(text.str(), nullptr, false);
  if (state->is_discarded()) {
    *error = "state file " + path + " is not valid JSON";
    return false;
  }
  return true;
}

}  // namespace cloudsim
