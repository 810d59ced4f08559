/*
 * Routes each request to the handler registered for its path, and provides the response helpers
 * that handlers share. Handle wraps a handler in the middlewares present at that moment and stores
 * it in exact_; a pattern ending in "/" is also stored in subtrees_, longest first. ServeHTTP runs
 * a stored handler directly when the path is clean and needs no slash redirect; otherwise it asks
 * Handler for a redirect or 404 handler. While the handler runs, a thread-local pointer exposes
 * the matched pattern.
 */
#include "utils/webs/serve_mux.h"

#include <algorithm>

#include "utils/webs/file_server.h"
#include "utils/webs/http_server.h"
#include "utils/webs/middleware.h"

namespace webs {

namespace {

std::string statusText(int code) {
  switch (code) {
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    default:
      return "";
  }
}

// Both quote kinds are escaped because the result goes inside a double-quoted href; for example,
// a"b<c becomes a&#34;b&lt;c.
std::string htmlEscape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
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

// The path with its query appended again, escaped for a Location header.
std::string locationWithQuery(const std::string& path, const std::string& query) {
  std::string location = EscapePath(path);
  if (!query.empty()) location += "?" + query;
  return location;
}

HandlerFunc redirectHandler(std::string location, int code) {
  return [location = std::move(location), code](const Request& req, Response& res) {
    Redirect(req, res, location, code);
  };
}

void notFound(const Request&, Response& res) {
  Error(res, "404 page not found", 404);
}

// The pattern of the dispatch running on this thread. Each request is served
// wholly on one thread, so hooks reach it without it travelling in the request.
thread_local const std::string* current_pattern = nullptr;

// Sets current_pattern for its lifetime and restores the previous pointer on exit, so a dispatch
// nested on the same thread leaves the outer pattern intact. The pointer is borrowed, so the
// string must outlive the scope.
class PatternScope {
 public:
  explicit PatternScope(const std::string* pattern) : saved_(current_pattern) {
    current_pattern = pattern;
  }
  ~PatternScope() { current_pattern = saved_; }
  PatternScope(const PatternScope&) = delete;
  PatternScope& operator=(const PatternScope&) = delete;

 private:
  const std::string* saved_;
};

}  // namespace

// Splits on "/" and keeps a stack of elements: "." and empty elements are skipped, and ".." pops
// one (at the root it pops nothing). Example: "a/./b/../c//d/" leaves a, c, d and returns
// "/a/c/d/"; "/../x" gives "/x".
std::string CleanPath(const std::string& path) {
  if (path.empty()) return "/";
  std::vector<std::string> elements;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    std::string element = path.substr(pos, end - pos);
    if (element == "..") {
      if (!elements.empty()) elements.pop_back();
    } else if (!element.empty() && element != ".") {
      elements.push_back(std::move(element));
    }
    pos = end + 1;
  }
  std::string cleaned;
  for (const auto& element : elements) cleaned += "/" + element;
  // A path that resolves to nothing, such as "/a/..", is the root and gets no second slash.
  if (cleaned.empty()) return "/";
  // A trailing "/" names a directory (or subtree); keep it.
  if (path.back() == '/') cleaned += "/";
  return cleaned;
}

// Works byte by byte as unsigned char, so bytes above 0x7F index the hex table correctly. A space
// becomes %20, byte 0xE4 becomes %E4, and "%" itself becomes %25.
std::string EscapePath(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    const bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("-_.~$&+,/:;=@").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Takes the text after the first "?" of the raw target rather than the parsed parameters, so the
// query keeps its original encoding and order.
std::string RawQuery(const Request& req) {
  const size_t q = req.target.find('?');
  return q == std::string::npos ? std::string() : req.target.substr(q + 1);
}

void SetHeader(Response& res, const std::string& name, const std::string& value) {
  res.headers.erase(name);  // the header map compares names case-insensitively
  res.headers.emplace(name, value);
}

// HEAD gets the content type without a body; methods other than GET and HEAD get only Location and
// the status.
void Redirect(const Request& req, Response& res, const std::string& location, int code) {
  SetHeader(res, "Location", location);
  if (req.method == "GET" || req.method == "HEAD") {
    SetHeader(res, "Content-Type", "text/html; charset=utf-8");
  }
  if (req.method == "GET") {
    res.body = "<a href=\"" + htmlEscape(location) + "\">" + statusText(code) + "</a>.\n\n";
  }
  res.status = code;
}

// Other headers the handler set are kept. A Content-Length set earlier is dropped so it cannot
// disagree with the new body.
void Error(Response& res, const std::string& message, int code) {
  res.headers.erase("Content-Length");
  SetHeader(res, "Content-Type", "text/plain; charset=utf-8");
  SetHeader(res, "X-Content-Type-Options", "nosniff");
  res.status = code;
  res.body = message + "\n";
}

void ServeMux::Use(std::initializer_list<Middleware> middlewares) {
  for (const auto& m : middlewares) Use(m);
}

void ServeMux::Use(const Middleware& middleware) {
  middlewares_.push_back(middleware);
}

std::string ServeMux::Handle(const std::string& pattern, HandlerFunc handler) {
  if (pattern.empty()) return "http: invalid pattern";
  if (pattern.front() != '/') return "http: pattern must start with \"/\": " + pattern;
  if (!handler) return "http: nil handler";
  if (exact_.count(pattern)) return "http: multiple registrations for " + pattern;

  // Wrapping happens at registration, not per request. exact_ gets a copy even for subtree
  // patterns, so "/static/" matches exactly and shouldRedirectToSlash can find it.
  HandlerFunc wrapped = applyMiddlewares(std::move(handler), middlewares_);
  exact_.emplace(pattern, wrapped);
  if (pattern.back() == '/') {
    // Inserts before the first strictly shorter entry. Adding "/api/v1/" to ["/static/", "/"]
    // yields ["/static/", "/api/v1/", "/"]; equal lengths stay in registration order.
    auto pos = std::find_if(subtrees_.begin(), subtrees_.end(),
                            [&](const auto& entry) { return entry.first.size() < pattern.size(); });
    subtrees_.insert(pos, {pattern, std::move(wrapped)});
  }
  return "";
}

std::string ServeMux::HandleFunc(const std::string& pattern, HandlerFunc function) {
  return Handle(pattern, std::move(function));
}

// With name "static" the prefix is "/static/". StripPrefix removes it, and a bare "/static" is
// answered by the slash redirect.
std::string ServeMux::SetStatic(const std::string& name, const std::string& path) {
  const std::string prefix = "/" + name + "/";
  return Handle(prefix, StripPrefix(prefix, FileServer(DirFS(path))));
}

std::string ServeMux::Run(const std::string& addr) {
  HttpServer server([this](const Request& req, Response& res) { ServeHTTP(req, res); });
  std::string err = server.Listen(addr);
  if (!err.empty()) return err;
  return server.Serve();
}

// Reads Route through this on every request, so a hook set after registration still applies; the
// mux must outlive the returned handler.
HandlerFunc ServeMux::handleUrl(HandlerFunc handler) const {
  return [this, handler = std::move(handler)](const Request& req, Response& res) {
    if (Route && !Route(req, res)) return;
    handler(req, res);
  };
}

Middleware ServeMux::handleUrlMiddleware() const {
  return [this](HandlerFunc handler) { return handleUrl(std::move(handler)); };
}

// The "*" target has no path to route, so it is refused with 400 and the connection is closed.
void ServeMux::ServeHTTP(const Request& req, Response& res) const {
  if (req.target == "*") {
    SetHeader(res, "Connection", "close");
    res.status = 400;
    return;
  }
  // The common case, a clean path that a pattern names, runs the stored
  // handler in place; redirects and 404 go through Handler.
  const std::string path = CleanPath(req.path);
  if (path == req.path && !shouldRedirectToSlash(path)) {
    // Calls through the stored pointer without copying the HandlerFunc; pattern lives until
    // return, as PatternScope needs.
    const auto [handler, pattern] = match(path);
    if (handler) {
      PatternScope scope(&pattern);
      (*handler)(req, res);
      return;
    }
  }
  const auto [handler, pattern] = Handler(req);
  PatternScope scope(&pattern);
  handler(req, res);
}

std::string_view ServeMux::MatchedPattern() {
  return current_pattern ? std::string_view(*current_pattern) : std::string_view();
}

// The slash redirect is tested first: with only "/static/" registered, "/static?x=1" gets a 301 to
// "/static/?x=1". "/a//b" gets a 301 to "/a/b" and reports the pattern "/a/b" would match.
std::pair<HandlerFunc, std::string> ServeMux::Handler(const Request& req) const {
  const std::string path = CleanPath(req.path);
  if (shouldRedirectToSlash(path)) {
    return {redirectHandler(locationWithQuery(path + "/", RawQuery(req)), 301), path + "/"};
  }
  if (path != req.path) {
    return {redirectHandler(locationWithQuery(path, RawQuery(req)), 301), match(path).second};
  }
  auto [handler, pattern] = match(path);
  if (!handler) return {notFound, ""};
  return {*handler, pattern};
}

std::pair<const HandlerFunc*, std::string> ServeMux::match(const std::string& path) const {
  // An exact hit wins; otherwise the first prefix in the longest-first list is the longest match.
  if (auto it = exact_.find(path); it != exact_.end()) return {&it->second, it->first};
  for (const auto& [pattern, handler] : subtrees_) {
    if (path.starts_with(pattern)) return {&handler, pattern};
  }
  return {nullptr, ""};
}

// True only for "/x" when "/x/" is registered and "/x" is not, so an exact pattern for the bare
// path takes precedence.
bool ServeMux::shouldRedirectToSlash(const std::string& path) const {
  if (path.empty() || path.back() == '/') return false;
  if (exact_.count(path)) return false;
  return exact_.count(path + "/") > 0;
}

}  // namespace webs
