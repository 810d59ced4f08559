/*
 * Exercises webs::ServeMux, a router that maps path patterns to handlers. The tests cover
 * registration through Handle, HandleFunc and SetStatic, dispatch through ServeHTTP, lookup
 * through Handler, middleware wrapping set by Use, the Route hook run by handleUrlMiddleware, and
 * the error Run returns. Most tests call ServeHTTP directly on requests built by hand. Tests that
 * need a real transport wrap the mux in testenv::LocalHttpServer and talk to it with an httplib
 * client. Middlewares given to Use wrap only the patterns registered after the call, so each test
 * calls Use first. CleanPath, the path cleaning the redirects rely on, is tested on its own at the
 * end.
 */
#include "utils/webs/serve_mux.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "support/local_http_server.h"
#include "support/test_env.h"

namespace {

// Fills only method, target and path. The path is the target up to the first "?"; when there is no
// "?", find returns npos and substr(0, npos) keeps the whole target. For example, "/static?v=1"
// gives the path "/static".
webs::Request makeRequest(const std::string& method, const std::string& target) {
  webs::Request req;
  req.method = method;
  req.target = target;
  req.path = target.substr(0, target.find('?'));
  return req;
}

// A handler that answers with its own name.
webs::HandlerFunc named(const std::string& name) {
  // The name is captured by value, so the handler stays usable after the caller's string is gone;
  // the status is set so that the 200 rows can compare the body with the pattern.
  return [name](const webs::Request&, webs::Response& res) {
    res.status = 200;
    res.body = name;
  };
}

// A middleware that records its name in the body before passing on.
webs::Middleware tracing(const std::string& name) {
  // Each layer appends its name and ">" before calling next, so layers A and B around a handler
  // that writes "x" leave "A>B>x", with the outermost layer first.
  return [name](webs::HandlerFunc next) {
    return [name, next](const webs::Request& req, webs::Response& res) {
      res.body += name + ">";
      next(req, res);
    };
  };
}

struct DispatchCase {
  std::string method;
  std::string target;
  int status;
  std::string body;      // the handler that ran (when status is 200)
  std::string location;  // the redirect (when status is 301)
};

class ServeMuxDispatch : public ::testing::Test {
 protected:
  // Registers nine patterns that each answer with their own text: exact paths, subtree roots
  // ending in "/", nested subtrees to test the longest match, and "/both" in both forms so that
  // the exact pattern beats the redirect. ASSERT_EQ stops the test if any registration returns a
  // non-empty error.
  void SetUp() override {
    for (const char* pattern :
         {"/", "/static/", "/login", "/vp", "/vp/tunne", "/a/", "/a/b/", "/both", "/both/"}) {
      ASSERT_EQ(mux_.Handle(pattern, named(pattern)), "") << pattern;
    }
  }
  webs::ServeMux mux_;
};

TEST_F(ServeMuxDispatch, FollowsPatternRules) {
  const std::vector<DispatchCase> cases = {
      // exact patterns, whatever the method
      {"GET", "/login", 200, "/login", ""},
      {"POST", "/login", 200, "/login", ""},
      {"DELETE", "/vp", 200, "/vp", ""},
      {"GET", "/vp/tunne?id=3", 200, "/vp/tunne", ""},
      // "/" catches every path no other pattern names
      {"GET", "/no/such/page", 200, "/", ""},
      {"GET", "/login/", 200, "/", ""},
      {"GET", "/vp/tunne/other", 200, "/", ""},
      // subtrees and the longest match
      {"GET", "/static/", 200, "/static/", ""},
      {"GET", "/static/css/a.css", 200, "/static/", ""},
      {"GET", "/a/x", 200, "/a/", ""},
      {"GET", "/a/b/c", 200, "/a/b/", ""},
      // a subtree root without "/" is redirected, query kept
      {"GET", "/static", 301, "", "/static/"},
      {"GET", "/static?v=1", 301, "", "/static/?v=1"},
      {"POST", "/a/b", 301, "", "/a/b/"},
      // ... unless an exact pattern names it
      {"GET", "/both", 200, "/both", ""},
      {"GET", "/both/", 200, "/both/", ""},
      // unclean paths are redirected to their cleaned form, query kept
      {"GET", "/x/../login", 301, "", "/login"},
      {"GET", "/./login?q=a%20b", 301, "", "/login?q=a%20b"},
      {"GET", "/static//css/a.css", 301, "", "/static/css/a.css"},
      {"GET", "/static/../../etc/passwd", 301, "", "/etc/passwd"},
      {"GET", "/login/.", 301, "", "/login"},
      {"GET", "//login", 301, "", "/login"},
      {"GET", "/a/./b/", 301, "", "/a/b/"},
  };
  // SCOPED_TRACE is placed before the checks, so every failing expectation reports the method and
  // target of its row.
  for (const auto& c : cases) {
    webs::Request req = makeRequest(c.method, c.target);
    webs::Response res;
    mux_.ServeHTTP(req, res);
    SCOPED_TRACE(c.method + " " + c.target);
    EXPECT_EQ(res.status, c.status);
    // Redirect rows are checked only through the Location header; their body is not compared.
    if (c.status == 200) {
      EXPECT_EQ(res.body, c.body);
    } else {
      EXPECT_EQ(res.get_header_value("Location"), c.location);
    }
  }
}

// Handler returns a pair whose second member is the matched pattern: "/" for an unknown path and
// the longest subtree for a nested path.
TEST_F(ServeMuxDispatch, LookupReportsThePattern) {
  const std::vector<std::pair<std::string, std::string>> cases = {{"/nothing", "/"},
                                                                  {"/static/js/x.js", "/static/"},
                                                                  {"/a/b/c", "/a/b/"},
                                                                  {"/login", "/login"}};
  for (const auto& [target, pattern] : cases) {
    EXPECT_EQ(mux_.Handler(makeRequest("GET", target)).second, pattern) << target;
  }
}

TEST(ServeMux, RedirectLocationEscapesThePath) {
  webs::ServeMux mux;
  ASSERT_EQ(mux.Handle("/", named("root")), "");
  webs::Request req = makeRequest("GET", "/x%20y//z?k=%26");
  // The target stays escaped while the path holds the decoded form. The expected Location shows
  // that the decoded path is cleaned ("//" collapsed), the space is escaped again as %20, and the
  // raw query is appended unchanged.
  req.path = "/x y//z";  // the decoded path, as the transport hands it over
  webs::Response res;
  mux.ServeHTTP(req, res);
  EXPECT_EQ(res.status, 301);
  EXPECT_EQ(res.get_header_value("Location"), "/x%20y/z?k=%26");
}

// Without a "/" pattern nothing catches "/other", so ServeHTTP itself writes the 404 status and
// the plain-text body.
TEST(ServeMux, UnmatchedPathIsNotFoundWithoutCatchAll) {
  webs::ServeMux mux;
  ASSERT_EQ(mux.Handle("/only", named("only")), "");
  webs::Response res;
  mux.ServeHTTP(makeRequest("GET", "/other"), res);
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body, "404 page not found\n");
}

// Handle reports a problem as returned text rather than by throwing, and an empty string means
// success; for the host-prefixed pattern only the presence of an error is checked.
TEST(ServeMux, RegistrationErrors) {
  webs::ServeMux mux;
  EXPECT_EQ(mux.Handle("/x", named("x")), "");
  EXPECT_EQ(mux.Handle("/x", named("again")), "http: multiple registrations for /x");
  EXPECT_EQ(mux.Handle("", named("empty")), "http: invalid pattern");
  EXPECT_EQ(mux.Handle("/y", nullptr), "http: nil handler");
  EXPECT_NE(mux.Handle("host.example/", named("host")), "");
}

TEST(ServeMux, MiddlewaresWrapInOrderAndOnlyLaterRegistrations) {
  webs::ServeMux mux;
  // A and B are in place when /early is registered, while C only wraps /late; the traces show that
  // the listed order runs outermost first.
  mux.Use({tracing("A"), tracing("B")});
  ASSERT_EQ(mux.HandleFunc("/early",
                           [](const webs::Request&, webs::Response& res) { res.body += "early"; }),
            "");
  mux.Use(tracing("C"));
  ASSERT_EQ(mux.HandleFunc("/late",
                           [](const webs::Request&, webs::Response& res) { res.body += "late"; }),
            "");

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/early", "A>B>early"},  // C came after /early was registered
      {"/late", "A>B>C>late"},
  };
  for (const auto& [target, trace] : cases) {
    webs::Response res;
    mux.ServeHTTP(makeRequest("GET", target), res);
    EXPECT_EQ(res.body, trace) << target;
  }
}

// The handler runs only when Route returns true. On false, whatever Route wrote is what the client
// receives. handler_runs is atomic because the handler runs on the server thread while the test
// thread reads the count.
TEST(ServeMux, HookDecidesWhetherTheHandlerRuns) {
  webs::ServeMux mux;
  std::atomic<int> handler_runs{0};
  mux.Route = [](const webs::Request& req, webs::Response& res) {
    if (req.path == "/refused-with-answer") {
      res.status = 403;
      res.set_content("no", "text/plain");
      return false;
    }
    return req.path == "/allowed";
  };
  mux.Use(mux.handleUrlMiddleware());
  for (const char* pattern : {"/allowed", "/refused", "/refused-with-answer"}) {
    ASSERT_EQ(mux.HandleFunc(pattern,
                             [&](const webs::Request&, webs::Response& res) {
                               ++handler_runs;
                               res.set_content("handler", "text/plain");
                             }),
              "");
  }
  // A real server is used so that the /refused row sees the status the transport sends when
  // neither Route nor the handler wrote anything.
  testenv::LocalHttpServer server(
      [&](const webs::Request& req, webs::Response& res) { mux.ServeHTTP(req, res); });
  httplib::Client client("127.0.0.1", server.port());

  struct Case {
    std::string path;
    int status;
    std::string body;
    // Running total of handler calls after this row; the rows run in order, so only /allowed
    // raises it to 1.
    int runs_after;
  };
  const std::vector<Case> cases = {
      {"/refused", 200, "", 0},  // nothing written: the transport's default
      {"/refused-with-answer", 403, "no", 0},
      {"/allowed", 200, "handler", 1},
  };
  for (const auto& c : cases) {
    auto reply = client.Get(c.path);
    ASSERT_TRUE(reply) << c.path;
    EXPECT_EQ(reply->status, c.status) << c.path;
    EXPECT_EQ(reply->body, c.body) << c.path;
    EXPECT_EQ(handler_runs.load(), c.runs_after) << c.path;
  }
}

// Route is assigned only after the middleware is added and /x is registered, yet it still refuses
// the request, so the hook reads Route on each request rather than capturing it when wrapping.
TEST(ServeMux, HookReadsTheRouteSetAfterRegistration) {
  webs::ServeMux mux;
  mux.Use(mux.handleUrlMiddleware());
  ASSERT_EQ(mux.Handle("/x", named("x")), "");
  mux.Route = [](const webs::Request&, webs::Response&) { return false; };
  webs::Response res;
  mux.ServeHTTP(makeRequest("GET", "/x"), res);
  EXPECT_EQ(res.body, "");
}

// MatchedPattern is static and, during dispatch, yields the pattern chosen for the current
// request; the Route hook records it. The final check expects it to be empty once ServeHTTP has
// returned.
TEST(ServeMux, MatchedPatternIsVisibleDuringDispatch) {
  webs::ServeMux mux;
  std::string seen;
  mux.Route = [&](const webs::Request&, webs::Response&) {
    seen = std::string(webs::ServeMux::MatchedPattern());
    return true;
  };
  mux.Use(mux.handleUrlMiddleware());
  ASSERT_EQ(mux.Handle("/", named("root")), "");
  ASSERT_EQ(mux.Handle("/static/", named("static")), "");
  const std::vector<std::pair<std::string, std::string>> cases = {{"/static/css/a.css", "/static/"},
                                                                  {"/whatever", "/"}};
  for (const auto& [target, pattern] : cases) {
    webs::Response res;
    mux.ServeHTTP(makeRequest("GET", target), res);
    EXPECT_EQ(seen, pattern) << target;
  }
  EXPECT_EQ(webs::ServeMux::MatchedPattern(), "");
}

TEST(ServeMux, SetStaticServesADirectoryThroughTheMiddlewares) {
  testenv::TempDir dir;
  testenv::WriteFile(dir / "hello.txt", "hello there");
  webs::ServeMux mux;
  mux.Use([](webs::HandlerFunc next) {
    return [next](const webs::Request& req, webs::Response& res) {
      res.set_header("X-Through", "M");
      next(req, res);
    };
  });
  // SetStatic maps the "assets" prefix onto the directory. The X-Through header proves the file
  // handler runs through the middleware registered earlier, and an absent file gives 404.
  ASSERT_EQ(mux.SetStatic("assets", dir.path()), "");
  testenv::LocalHttpServer server(
      [&](const webs::Request& req, webs::Response& res) { mux.ServeHTTP(req, res); });
  httplib::Client client("127.0.0.1", server.port());

  auto file = client.Get("/assets/hello.txt");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 200);
  EXPECT_EQ(file->body, "hello there");
  EXPECT_EQ(file->get_header_value("X-Through"), "M");
  EXPECT_EQ(file->get_header_value("Content-Type"), "text/plain; charset=utf-8");

  auto missing = client.Get("/assets/nope.txt");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST(ServeMux, RunReportsABusyAddress) {
  // Hold a port with a listening socket of our own.
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  // Binding port 0 makes the kernel pick a free port, which getsockname reads back. While the
  // holder socket still listens, Run on the same address must return the listen error text in
  // exactly this form.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t len = sizeof(addr);
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string target = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  webs::ServeMux mux;
  const std::string err = mux.Run(target);
  EXPECT_EQ(err, "listen tcp " + target + ": bind: Address already in use");
  close(holder);
}

// The rows show that CleanPath always returns a path starting with "/". It collapses repeated
// slashes, drops "." segments, resolves ".." without climbing above the root, keeps a trailing
// slash the input ended with, and treats "..." as an ordinary name.
TEST(CleanPath, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "/"},         {"/", "/"},           {"a/b", "/a/b"},
      {"/a//b", "/a/b"}, {"/a/./b/", "/a/b/"}, {"/a/../..", "/"},
      {"/../a", "/a"},   {"/a/b/..", "/a"},    {"/a/b/../", "/a/"},
      {"//", "/"},       {"/.", "/"},          {"/a/...", "/a/..."},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(webs::CleanPath(in), out) << in;
}

}  // namespace
