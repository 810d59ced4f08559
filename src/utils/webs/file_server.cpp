/*
 * Serves files from a FileSystem over HTTP. FileServer wraps serveFile, which maps the request
 * path to a name, redirects to the slash forms that directories and files require, lists a
 * directory that has no index.html, and passes file content to serveContent for the content type
 * and Range handling. LocalDir implements FileSystem by joining names onto a local root.
 * StripPrefix removes a path prefix before delegating. ParseRange turns a Range header into byte
 * ranges clamped to the content size.
 */
#include "utils/webs/file_server.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "utils/webs/content_type.h"
#include "utils/webs/serve_mux.h"

namespace webs {

namespace {

namespace fs = std::filesystem;

class LocalDir : public FileSystem {
 public:
  explicit LocalDir(std::string root) : root_(std::move(root)) {}

  Kind Stat(const std::string& name) const override {
    std::error_code ec;
    // Any status error, a missing path included, reports kMissing; so do entries that are neither
    // directories nor regular files.
    const auto status = fs::status(full(name), ec);
    if (ec) return Kind::kMissing;
    if (fs::is_directory(status)) return Kind::kDir;
    if (fs::is_regular_file(status)) return Kind::kFile;
    return Kind::kMissing;
  }

  bool ReadFile(const std::string& name, std::string* content) const override {
    std::ifstream in(full(name), std::ios::binary);
    if (!in) return false;
    // Reads the whole file into memory.
    content->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Reaching end of file is expected after the read; only bad() signals a read error.
    return !in.bad();
  }

  std::vector<std::string> ReadDir(const std::string& name) const override {
    std::vector<std::string> names;
    std::error_code ec;
    // If the directory cannot be opened, ec is set and the loop runs zero times, giving an empty
    // list.
    for (const auto& entry : fs::directory_iterator(full(name), ec)) {
      std::string entry_name = entry.path().filename().string();
      std::error_code dir_ec;
      // Directories get a trailing "/", so their listing links lead inside them.
      if (entry.is_directory(dir_ec)) entry_name += "/";
      names.push_back(std::move(entry_name));
    }
    // Sorted bytewise, so uppercase names come before lowercase ones.
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string full(const std::string& name) const {
    // "." stands for the root itself, not a child of it.
    return name == "." ? root_ : root_ + "/" + name;
  }
  const std::string root_;
};

std::string baseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string htmlText(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A redirect relative to the request's own path, query kept.
void localRedirect(const Request& req, Response& res, std::string location) {
  const std::string query = RawQuery(req);
  if (!query.empty()) location += "?" + query;
  SetHeader(res, "Location", location);
  res.status = 301;
}

void listDirectory(const FileSystem& files, const std::string& name, Response& res) {
  std::string body = "<pre>\n";
  for (const auto& entry : files.ReadDir(name)) {
    // The href holds the name as EscapePath returns it and then HTML-escaped; the link text is
    // only HTML-escaped.
    body += "<a href=\"" + htmlText(EscapePath(entry)) + "\">" + htmlText(entry) + "</a>\n";
  }
  body += "</pre>\n";
  SetHeader(res, "Content-Type", "text/html; charset=utf-8");
  res.status = 200;
  res.body = std::move(body);
}

bool parseInt(std::string_view text, int64_t* out) {
  if (text.empty()) return false;
  // from_chars accepts a leading '-' but not '+' or blanks; the whole text must be consumed.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

void serveContent(const Request& req, Response& res, const std::string& name, std::string content) {
  // A Content-Type already set by an earlier handler is kept.
  if (!res.has_header("Content-Type")) {
    std::string type = TypeByExtension(name);
    SetHeader(res, "Content-Type", type.empty() ? DetectContentType(content) : type);
  }
  const auto size = static_cast<int64_t>(content.size());
  std::vector<ByteRange> ranges;
  const std::string err = ParseRange(req.get_header_value("Range"), size, &ranges);
  if (!err.empty()) {
    if (err == "invalid range: failed to overlap") {
      SetHeader(res, "Content-Range", "bytes */" + std::to_string(size));
    }
    Error(res, err, 416);
    return;
  }
  SetHeader(res, "Accept-Ranges", "bytes");
  // One range gives 206: with size 1000, "bytes=0-499" sends "bytes 0-499/1000". No ranges, or two
  // or more, fall through to the full 200 reply.
  if (ranges.size() == 1) {
    const ByteRange r = ranges.front();
    SetHeader(res, "Content-Range",
              "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) +
                  "/" + std::to_string(size));
    res.status = 206;
    res.body = content.substr(static_cast<size_t>(r.start), static_cast<size_t>(r.length));
    return;
  }
  res.status = 200;
  res.body = std::move(content);
}

void serveFile(const FileSystem& files, const Request& req, Response& res) {
  std::string url = req.path;
  // Forces a leading slash, so paths from StripPrefix such as "a.css" are handled the same way.
  if (url.empty() || url.front() != '/') url = "/" + url;
  const std::string cleaned = CleanPath(url);

  // Tested on the raw url, so ".../index.html" redirects to its directory.
  if (url.ends_with("/index.html")) {
    localRedirect(req, res, "./");
    return;
  }
  // The root maps to "."; any other name loses its leading slash to become relative to the
  // FileSystem root.
  std::string name = cleaned == "/" ? "." : cleaned.substr(1);
  // The trailing slash is removed for Stat, but url keeps it for the checks below.
  if (name.size() > 1 && name.back() == '/') name.pop_back();

  FileSystem::Kind kind = files.Stat(name);
  if (kind == FileSystem::Kind::kMissing) {
    Error(res, "404 page not found", 404);
    return;
  }
  // For example, "/docs" naming a directory redirects to "docs/", which resolves inside it.
  if (kind == FileSystem::Kind::kDir && url.back() != '/') {
    localRedirect(req, res, baseName(url) + "/");
    return;
  }
  // A file requested with a slash, such as "/a.txt/", redirects to "../a.txt".
  if (kind == FileSystem::Kind::kFile && url.back() == '/') {
    localRedirect(req, res, "../" + baseName(url));
    return;
  }
  if (kind == FileSystem::Kind::kDir) {
    // "index.html" at the root, otherwise "docs/index.html" and so on.
    const std::string index = (name == "." ? "" : name + "/") + "index.html";
    if (files.Stat(index) != FileSystem::Kind::kFile) {
      listDirectory(files, name, res);
      return;
    }
    name = index;
  }
  std::string content;
  if (!files.ReadFile(name, &content)) {
    // A file that Stat found but that cannot be read gives 500, not 404.
    Error(res, "500 Internal Server Error", 500);
    return;
  }
  serveContent(req, res, name, std::move(content));
}

}  // namespace

std::shared_ptr<const FileSystem> DirFS(std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return std::make_shared<LocalDir>(std::move(root));
}

HandlerFunc FileServer(std::shared_ptr<const FileSystem> fs) {
  // The lambda holds the shared_ptr, so the FileSystem lives as long as the handler.
  return [fs = std::move(fs)](const Request& req, Response& res) { serveFile(*fs, req, res); };
}

HandlerFunc StripPrefix(std::string prefix, HandlerFunc handler) {
  return [prefix = std::move(prefix), handler = std::move(handler)](const Request& req,
                                                                    Response& res) {
    // A path without the prefix gets 404, and the wrapped handler is not called.
    if (!req.path.starts_with(prefix)) {
      Error(res, "404 page not found", 404);
      return;
    }
    Request inner = req;
    // For example, "/static/a.css" with prefix "/static" becomes "/a.css" on a copy of the
    // request.
    inner.path = req.path.substr(prefix.size());
    handler(inner, res);
  };
}

std::string ParseRange(const std::string& header, int64_t size, std::vector<ByteRange>* ranges) {
  ranges->clear();
  // No header means no ranges and no error, which gives a full reply.
  if (header.empty()) return "";
  constexpr std::string_view kPrefix = "bytes=";
  if (!header.starts_with(kPrefix)) return "invalid range";
  bool no_overlap = false;
  std::string_view rest = std::string_view(header).substr(kPrefix.size());
  while (true) {
    const size_t comma = rest.find(',');
    std::string_view spec = trimBlanks(rest.substr(0, comma));
    // Empty specs, as in "bytes=0-1,,5-6", are skipped.
    if (!spec.empty()) {
      const size_t dash = spec.find('-');
      if (dash == std::string_view::npos) return "invalid range";
      const std::string_view start_text = trimBlanks(spec.substr(0, dash));
      const std::string_view end_text = trimBlanks(spec.substr(dash + 1));
      ByteRange r;
      if (start_text.empty()) {
        // "-n": the last n bytes.
        int64_t n = 0;
        // The end_text.front() test rejects "--5"; no other signed value is allowed.
        if (end_text.empty() || end_text.front() == '-' || !parseInt(end_text, &n) || n < 0) {
          return "invalid range";
        }
        // A suffix longer than the content selects all of it: with size 100, "-500" gives start 0
        // and length 100.
        if (n > size) n = size;
        if (n == 0) {
          // Zero bytes from the end select nothing.
          no_overlap = true;
        } else {
          r.start = size - n;
          r.length = n;
          ranges->push_back(r);
        }
      } else {
        int64_t start = 0;
        if (!parseInt(start_text, &start) || start < 0) return "invalid range";
        // A start past the end is noted but is not an error, and the remaining specs are still
        // parsed.
        if (start >= size) {
          no_overlap = true;
        } else {
          r.start = start;
          if (end_text.empty()) {
            r.length = size - start;
          } else {
            int64_t end = 0;
            // A reversed range such as "5-3" is invalid.
            if (!parseInt(end_text, &end) || start > end) return "invalid range";
            // The end is clamped: with size 100, "90-200" gives start 90 and length 10.
            if (end >= size) end = size - 1;
            r.length = end - start + 1;
          }
          ranges->push_back(r);
        }
      }
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  // The no-overlap error comes only when no spec selected any bytes; one overlapping spec is
  // enough.
  if (no_overlap && ranges->empty()) return "invalid range: failed to overlap";
  return "";
}

}  // namespace webs
