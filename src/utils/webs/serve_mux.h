// ServeMux: the console's request multiplexer.
//
// Patterns are matched against the request path only (method, query and host
// play no part). A pattern ending in "/" names a subtree and matches every
// path below it; any other pattern matches its path exactly; of the patterns
// that match, the longest wins, so "/" receives every path no other pattern
// names. A request for a subtree root without its "/" ("/static") is
// redirected (301) to the path with the "/" when no exact pattern exists, and
// a path with "." or ".." elements or doubled "/" is redirected (301) to its
// cleaned form, query kept. A path no pattern matches gets 404.
//
// Two additions over plain dispatch: middlewares, wrapped around each handler
// at the moment it is registered (a middleware added later does not reach
// handlers registered earlier), and the route hook `Route`, which the
// `handleUrl` middleware asks, per request, whether the request may go on.
//
// Thread-safety: registration (Use, Handle, HandleFunc, SetStatic) happens on
// one thread before serving starts; afterwards the pattern table and the
// middleware list are only read, and ServeHTTP/Handler may run concurrently.
// `Route` and the handlers are called concurrently and must be safe for it.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/webs/http_types.h"

namespace webs {

// Decides whether a request may go on to its handler. When it returns false
// the handler is not called and the response is whatever the hook wrote
// (nothing written: status 200 with an empty body).
using RouteHook = std::function<bool(const Request&, Response&)>;

class ServeMux {
 public:
  ServeMux() = default;
  ServeMux(const ServeMux&) = delete;
  ServeMux& operator=(const ServeMux&) = delete;

  // Appends middlewares, in the given order, to the list applied to handlers
  // registered from now on.
  void Use(std::initializer_list<Middleware> middlewares);
  void Use(const Middleware& middleware);

  // Registers `handler`, wrapped in the current middlewares, under `pattern`.
  // Returns "" on success, else the reason: an empty pattern, a pattern not
  // starting with "/", an empty handler, or a pattern registered already.
  std::string Handle(const std::string& pattern, HandlerFunc handler);
  std::string HandleFunc(const std::string& pattern, HandlerFunc function);

  // Serves the local directory `path` under "/" name "/" (through Handle, so
  // the middlewares apply).
  std::string SetStatic(const std::string& name, const std::string& path);

  // Listens on `addr` ("host:port") and serves with this mux until serving
  // ends; returns the error with which it ended.
  std::string Run(const std::string& addr);

  // The middleware that consults `Route`: the returned handler calls the hook
  // and runs `handler` only when the hook returns true. The hook is read at
  // request time. An unset hook lets every request through.
  HandlerFunc handleUrl(HandlerFunc handler) const;
  // handleUrl bound to this mux, ready for Use.
  Middleware handleUrlMiddleware() const;

  // Dispatches one request. While the handler runs, MatchedPattern() on the
  // same thread gives the pattern it was registered under.
  void ServeHTTP(const Request& req, Response& res) const;
  // The pattern matched for the request this thread is dispatching through
  // ServeHTTP ("" outside a dispatch, or when no pattern matched).
  static std::string_view MatchedPattern();
  // The handler that would serve `req` (a redirect handler for unclean paths
  // and subtree roots, a 404 handler when nothing matches) and the pattern it
  // was registered under ("" when none matched).
  std::pair<HandlerFunc, std::string> Handler(const Request& req) const;

  // The route hook; set by the owner before the first request.
  RouteHook Route;

 private:
  // The handler and pattern registered for `path` (exact first, then the
  // longest subtree pattern that prefixes it).
  std::pair<const HandlerFunc*, std::string> match(const std::string& path) const;
  bool shouldRedirectToSlash(const std::string& path) const;

  std::map<std::string, HandlerFunc> exact_;
  std::vector<std::pair<std::string, HandlerFunc>> subtrees_;  // longest first
  std::vector<Middleware> middlewares_;
};

// The cleaned form of a request path: a leading "/" added, "." and ".."
// elements resolved, doubled "/" folded; a trailing "/" kept.
std::string CleanPath(const std::string& path);

// The path escaped for a Location header (bytes outside the path's allowed
// set written as %XX).
std::string EscapePath(const std::string& path);

// The raw query of the request ("" when there is none).
std::string RawQuery(const Request& req);

// Replaces every header named `name` (case-insensitively) by one value.
void SetHeader(Response& res, const std::string& name, const std::string& value);

// Answers with a redirect to `location` and `code`; GET requests also get a
// short HTML body with the link.
void Redirect(const Request& req, Response& res, const std::string& location, int code);

// Answers `code` with `message` and a line feed as plain text.
void Error(Response& res, const std::string& message, int code);

}  // namespace webs
