// A static file handler over a read-only file tree.
//
// The request path names the file (leading "/" dropped, cleaned). A file is
// served with its content type (by extension, else sniffed) and honours one
// byte range ("Range: bytes=a-b", "a-", "-n": 206 with Content-Range; a range
// past the end: 416). A directory requested without its trailing "/" is
// redirected (301) to it; a path ending in "/index.html" is redirected to its
// directory; a directory is answered with its index.html, or with a listing
// of its entries when it has none. A missing file gets 404 "404 page not
// found". Redirect locations are relative, so the handler works behind a
// prefix remover. Several ranges in one request are not split into parts: the
// whole file is sent (status 200), as HTTP allows.
//
// Thread-safety: the handler may run concurrently; the file system must allow
// concurrent reads.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "utils/webs/http_types.h"

namespace webs {

// A read-only tree addressed by slash-separated names without a leading "/";
// "." names the root.
class FileSystem {
 public:
  enum class Kind { kMissing, kFile, kDir };
  virtual ~FileSystem() = default;
  virtual Kind Stat(const std::string& name) const = 0;
  // False when the file cannot be read.
  virtual bool ReadFile(const std::string& name, std::string* content) const = 0;
  // The names directly inside a directory, sorted; directories end in "/".
  virtual std::vector<std::string> ReadDir(const std::string& name) const = 0;
};

// The local directory `root` as a file tree (symbolic links followed).
std::shared_ptr<const FileSystem> DirFS(std::string root);

HandlerFunc FileServer(std::shared_ptr<const FileSystem> fs);

// Serves requests whose path starts with `prefix` by `handler`, with the
// prefix removed from the path; others get 404.
HandlerFunc StripPrefix(std::string prefix, HandlerFunc handler);

// One byte range of a file of `size` bytes.
struct ByteRange {
  int64_t start = 0;
  int64_t length = 0;
};
// Parses a Range header value against a file of `size` bytes. Returns "" and
// the ranges (none for an empty header), or "invalid range" / "invalid range:
// failed to overlap".
std::string ParseRange(const std::string& header, int64_t size, std::vector<ByteRange>* ranges);

}  // namespace webs
