/*
 * Tests HttpSendPost and CanonicalHeaderName against two kinds of in-process loopback servers,
 * each running on a background thread. LocalServer wraps an httplib server and serves tests that
 * only need handler behaviour: status codes, redirects, gzip and concurrency. RawServer speaks raw
 * TCP, so tests can see the exact request bytes and can send malformed, truncated or stalled
 * replies. ShortLimits shortens the client's deadlines for one test and puts the defaults back in
 * its destructor. Each test creates its servers as locals, so their destructors stop and join the
 * server threads before the next test begins.
 */
#include "utils/http_send_post.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_env.h"

namespace {

using utils::HttpSendPost;

// An httplib server on a free loopback port, running on its own thread.
class LocalServer {
 public:
  // Binds first, so the port is known before the listener thread starts. It then passes is_running
  // to testenv::PollUntil before returning, so a test's first request does not race the listen
  // call.
  LocalServer() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    testenv::PollUntil([this] { return server_.is_running(); });
  }
  // stop() makes listen_after_bind return on the server thread. Joining after that keeps the
  // thread from outliving server_.
  ~LocalServer() {
    server_.stop();
    thread_.join();
  }
  httplib::Server& server() { return server_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// A bare TCP server: reads each request's head and body, records them, and
// answers with what the reply function returns (nothing at all when it
// returns std::nullopt: the connection is then held open until shutdown).
class RawServer {
 public:
  using ReplyFn = std::function<std::optional<std::string>(const std::string& request)>;

  // Port 0 lets the kernel choose a free port, and getsockname reads back the chosen one for Url.
  // The accept thread starts only after port_ is set.
  explicit RawServer(ReplyFn reply) : reply_(std::move(reply)) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listen_fd_, 16);
    socklen_t len = sizeof addr;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { acceptLoop(); });
  }
  // stop_ is set before shutdown, so the accept loop sees it on its next wake, which comes at most
  // 100 ms later from poll. The join comes before close(listen_fd_), so the loop never polls a
  // closed descriptor. Held connections are closed only here, so a client waiting on one sees the
  // close only when the server is destroyed.
  ~RawServer() {
    stop_ = true;
    shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    close(listen_fd_);
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : held_) close(fd);
  }
  std::string Url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  int Connections() const { return connections_.load(); }

 private:
  // Handles connections strictly one after another on the server thread. Each one is read,
  // recorded and answered (or held) before the next accept, so Requests() lists requests in
  // arrival order.
  void acceptLoop() {
    while (!stop_) {
      pollfd pfd{listen_fd_, POLLIN, 0};
      // The 100 ms timeout limits how long the destructor waits for stop_ to be noticed. A timeout
      // or a poll error just loops back to the stop_ check.
      if (poll(&pfd, 1, 100) <= 0) continue;
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Counted before anything is read, so a connection that sends nothing still counts. The
      // tests use this to prove that rejected requests never reached the socket.
      ++connections_;
      std::string request = readRequest(fd);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
      }
      // reply_ runs without mutex_ held. Only the shared vectors are guarded.
      std::optional<std::string> reply = reply_(request);
      if (!reply) {
        std::lock_guard<std::mutex> lock(mutex_);
        held_.push_back(fd);
        continue;
      }
      // A reply ending in the five-character marker "#hold" is sent with the marker trimmed off.
      // The socket is then kept open, so the client sees a stalled stream rather than a closed
      // one.
      bool hold = reply->ends_with("#hold");
      if (hold) reply->resize(reply->size() - 5);
      size_t sent = 0;
      while (sent < reply->size()) {
        // MSG_NOSIGNAL stops a client that has already hung up from raising SIGPIPE and killing
        // the test process. send may write only part of the reply, which is why this loops.
        ssize_t n = send(fd, reply->data() + sent, reply->size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      if (hold) {
        std::lock_guard<std::mutex> lock(mutex_);
        held_.push_back(fd);
      } else {
        close(fd);
      }
    }
  }

  // Reads until the head and the declared body have both arrived. body_wanted stays npos until the
  // blank line is seen, then becomes the head length plus 4 plus Content-Length. For example, a
  // 60-byte head declaring "Content-Length: 10" stops at 74 bytes. With no Content-Length it stops
  // right after the head, and on EOF or error it returns whatever had arrived.
  static std::string readRequest(int fd) {
    std::string data;
    char buf[4096];
    size_t body_wanted = std::string::npos;
    while (true) {
      size_t head_end = data.find("\r\n\r\n");
      if (head_end != std::string::npos && body_wanted == std::string::npos) {
        body_wanted = 0;
        std::string head = data.substr(0, head_end);
        auto pos = head.find("Content-Length: ");
        // stoul reads the digits after the 16-character prefix "Content-Length: " and stops at the
        // CR.
        if (pos != std::string::npos) body_wanted = std::stoul(head.substr(pos + 16));
        body_wanted += head_end + 4;
      }
      if (body_wanted != std::string::npos && data.size() >= body_wanted) break;
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      data.append(buf, static_cast<size_t>(n));
    }
    return data;
  }

  ReplyFn reply_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<int> held_;
};

// Restores the default limits when a test that shortened them ends.
struct ShortLimits {
  // Connect keeps a fixed 5 s, so only the overall deadline and the reply-head wait are shortened.
  // Tests rely on these two to fail a silent or stalled server quickly.
  explicit ShortLimits(std::chrono::milliseconds deadline) {
    utils::HttpLimits limits;
    limits.connect = std::chrono::seconds(5);
    limits.deadline = deadline;
    limits.reply_head = deadline;
    utils::SetHttpLimitsForTesting(limits);
  }
  ~ShortLimits() { utils::SetHttpLimitsForTesting(utils::HttpLimits{}); }
};

// rfind starting at position 0 can only match at index 0, so this is a prefix test.
bool startsWith(const std::string& s, const std::string& prefix) {
  return s.rfind(prefix, 0) == 0;
}

// The table fixes the rule. The first character and each character after a hyphen are upper-cased
// if they are letters, and the rest are lower-cased. A digit at the start is kept, and a letter
// after a digit stays lower. A name containing a space comes back unchanged, and so does the empty
// string.
TEST(CanonicalHeaderNameTest, Table) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"x-api-ticket", "X-Api-Ticket"},
      {"x-accesskey-id", "X-Accesskey-Id"},
      {"CONTENT-LENGTH", "Content-Length"},
      {"host", "Host"},
      {"x--y", "X--Y"},
      {"1abc-def", "1abc-Def"},
      {"bad name", "bad name"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utils::CanonicalHeaderName(c.in), c.want) << c.in;
}

// Success depends on the status. 200 and 204 return the body, which is empty for 204. 404 and 500
// return no body even when the server sent one, and their error carries the code and reason
// phrase. ok() must be true exactly when the error is empty.
TEST(HttpSendPostTest, StatusOutcomes) {
  LocalServer srv;
  srv.server().Post("/ok", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("got:" + req.body, "application/octet-stream");
  });
  srv.server().Post("/empty",
                    [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  srv.server().Post("/fail", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("server body", "text/plain");
  });
  srv.server().Post("/missing",
                    [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  struct Case {
    std::string path;
    std::string body;
    std::string want_body;
    std::string want_error;
  };
  const Case cases[] = {
      {"/ok", "a=1&b=2", "got:a=1&b=2", ""},
      {"/ok", "", "got:", ""},
      {"/empty", "x=1", "", ""},
      {"/fail", "x=1", "", "请求失败, HTTP状态码: 500 Internal Server Error"},
      {"/missing", "", "", "请求失败, HTTP状态码: 404 Not Found"},
  };
  for (const auto& c : cases) {
    auto r = HttpSendPost(srv.Url(c.path), c.body, {});
    EXPECT_EQ(r.body, c.want_body) << c.path;
    EXPECT_EQ(r.error, c.want_error) << c.path;
    EXPECT_EQ(r.ok(), c.want_error.empty());
  }
}

// The error must carry the reason phrase exactly as the status line had it, here a non-standard
// phrase for 502.
TEST(HttpSendPostTest, ReasonPhraseAsTheServerSentIt) {
  RawServer srv([](const std::string&) {
    return std::string("HTTP/1.1 502 Upstream Went Away\r\nContent-Length: 5\r\n\r\nnope!");
  });
  auto r = HttpSendPost(srv.Url(), "a=1", {});
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.error, "请求失败, HTTP状态码: 502 Upstream Went Away");
}

// RawServer records the request bytes as sent, so this test checks the wire format directly. It
// covers the request line with path and query, canonicalised header names, a header sent even with
// an empty value, and Content-Length matching the 10-byte body. It also requires "gzip" somewhere
// in the request and no Content-Type or Expect header.
TEST(HttpSendPostTest, RequestLinesOnTheWire) {
  RawServer srv([](const std::string&) {
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  auto r = HttpSendPost(srv.Url("/path?q=1"), "name=a%20b",
                        {{"x-api-ticket", "T-1"}, {"x-accesskey-id", "K-2"}, {"x-empty", ""}});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.body, "ok");
  auto requests = srv.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& req = requests[0];
  EXPECT_TRUE(startsWith(req, "POST /path?q=1 HTTP/1.1\r\n")) << req;
  EXPECT_NE(req.find("\r\nX-Api-Ticket: T-1\r\n"), std::string::npos) << req;
  EXPECT_NE(req.find("\r\nX-Accesskey-Id: K-2\r\n"), std::string::npos) << req;
  EXPECT_NE(req.find("\r\nX-Empty:"), std::string::npos) << req;
  EXPECT_NE(req.find("\r\nContent-Length: 10\r\n"), std::string::npos) << req;
  EXPECT_NE(req.find("gzip"), std::string::npos) << req;  // compressed replies accepted
  EXPECT_EQ(req.find("Content-Type"), std::string::npos) << req;
  EXPECT_EQ(req.find("content-type"), std::string::npos) << req;
  EXPECT_EQ(req.find("Expect"), std::string::npos) << req;
  EXPECT_TRUE(req.ends_with("\r\n\r\nname=a%20b")) << req;

  // An empty body still declares its length; a second call opens a new connection.
  r = HttpSendPost(srv.Url(), "", {});
  ASSERT_TRUE(r.ok()) << r.error;
  requests = srv.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].find("\r\nContent-Length: 0\r\n"), std::string::npos) << requests[1];
  // Two calls, two connections: one connection per call.
  EXPECT_EQ(srv.Connections(), 2);
}

// The handler echoes the number of bytes it received and appends " expect" if an Expect header
// came. So the reply equals 3145728 only when the whole body arrived and no Expect header was
// sent.
TEST(HttpSendPostTest, LargeBodyGoesOutWhole) {
  LocalServer srv;
  srv.server().Post("/size", [](const httplib::Request& req, httplib::Response& res) {
    bool has_expect = req.has_header("Expect");
    res.set_content(std::to_string(req.body.size()) + (has_expect ? " expect" : ""),
                    "application/octet-stream");
  });
  std::string big(3 * 1024 * 1024, 'z');
  auto r = HttpSendPost(srv.Url("/size"), big, {});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.body, std::to_string(big.size()));
}

// Every case must fail before any connection is made. The cases are a malformed URL, an empty URL,
// a non-http scheme, a header value with CR LF that would inject a second header, and a header
// name with a space. Connections() == 0 proves nothing reached the server, and the error must say
// more than the bare prefix.
TEST(HttpSendPostTest, BadRequestsAreNotSent) {
  RawServer srv([](const std::string&) { return std::string("HTTP/1.1 200 OK\r\n\r\n"); });
  struct Case {
    std::string url;
    std::map<std::string, std::string> headers;
  };
  const Case cases[] = {
      {"::not a url", {}},
      {"", {}},
      {"ftp://127.0.0.1/", {}},
      {srv.Url(), {{"x-note", "a\r\nX-Injected: 1"}}},
      {srv.Url(), {{"bad name", "v"}}},
  };
  for (const auto& c : cases) {
    auto r = HttpSendPost(c.url, "a=1", c.headers);
    EXPECT_TRUE(startsWith(r.error, "http Post err:")) << c.url << " -> " << r.error;
    EXPECT_GT(r.error.size(), std::string("http Post err:").size());
    EXPECT_EQ(r.body, "");
  }
  EXPECT_EQ(srv.Connections(), 0);
}

TEST(HttpSendPostTest, RefusedConnection) {
  // Expects connecting to the port from testenv::FreePort to fail, and that failure must be
  // reported with the post error prefix.
  int port = testenv::FreePort();
  auto r = HttpSendPost("http://127.0.0.1:" + std::to_string(port) + "/", "a=1", {});
  EXPECT_TRUE(startsWith(r.error, "http Post err:")) << r.error;
  EXPECT_EQ(r.body, "");
}

// Checks redirect handling. 301, 302 and 303 must be followed as a GET with no body, while 307 and
// 308 must repeat the POST with its body. The custom ticket header must follow in every case. The
// handlers write the seen_ fields under mu because httplib runs handlers on its own worker
// threads.
TEST(HttpSendPostTest, RedirectKinds) {
  LocalServer srv;
  std::mutex mu;
  std::string seen_method, seen_body, seen_ticket;
  srv.server().Get("/target", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu);
    seen_method = req.method, seen_body = req.body;
    seen_ticket = req.get_header_value("X-Api-Ticket");
    res.set_content("landed", "application/octet-stream");
  });
  srv.server().Post("/target", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu);
    seen_method = req.method, seen_body = req.body;
    seen_ticket = req.get_header_value("X-Api-Ticket");
    res.set_content("landed", "application/octet-stream");
  });
  // The captured digits become the response status, so one route serves every redirect code in the
  // table.
  srv.server().Post(R"(/redirect/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_header("Location", "/target");
  });
  struct Case {
    int code;
    std::string want_method;
    std::string want_body;
  };
  const Case cases[] = {
      {301, "GET", ""},     {302, "GET", ""},     {303, "GET", ""},
      {307, "POST", "k=v"}, {308, "POST", "k=v"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard<std::mutex> lock(mu);
      seen_method.clear(), seen_body.clear(), seen_ticket.clear();
    }
    auto r = HttpSendPost(srv.Url("/redirect/" + std::to_string(c.code)), "k=v",
                          {{"x-api-ticket", "T"}});
    ASSERT_TRUE(r.ok()) << c.code << " " << r.error;
    EXPECT_EQ(r.body, "landed");
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(seen_method, c.want_method) << c.code;
    EXPECT_EQ(seen_body, c.want_body) << c.code;
    EXPECT_EQ(seen_ticket, "T") << c.code;
  }
}

// /hop/10 takes exactly ten redirects and must succeed. /hop/11 takes eleven and must fail, so ten
// followed redirects is the limit.
TEST(HttpSendPostTest, AtMostTenRedirects) {
  LocalServer srv;
  // /hop/N redirects N more times before landing.
  srv.server().Post(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    int left = std::stoi(req.matches[1]);
    if (left == 0) {
      res.set_content("end", "application/octet-stream");
      return;
    }
    res.status = 307;
    res.set_header("Location", "/hop/" + std::to_string(left - 1));
  });
  // 307 keeps the method, so every hop stays a POST and matches this route.
  auto r = HttpSendPost(srv.Url("/hop/10"), "a=1", {});
  EXPECT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.body, "end");

  r = HttpSendPost(srv.Url("/hop/11"), "a=1", {});
  EXPECT_TRUE(startsWith(r.error, "http Post err:")) << r.error;
  EXPECT_EQ(r.body, "");
}

// The payload is compressed inside the test with httplib's gzip compressor. The ASSERT_LT proves
// the compressed bytes differ from the payload, so gzip bytes handed back undecoded cannot pass
// the final check.
TEST(HttpSendPostTest, GzipReplyIsDecompressed) {
  LocalServer srv;
  const std::string payload = "{\"errcode\":200,\"data\":\"" + std::string(2000, 'x') + "\"}";
  std::string compressed;
  httplib::detail::gzip_compressor gz;
  ASSERT_TRUE(gz.compress(payload.data(), payload.size(), true, [&](const char* data, size_t n) {
    compressed.append(data, n);
    return true;
  }));
  ASSERT_LT(compressed.size(), payload.size());
  srv.server().Post("/gz", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Accept-Encoding").find("gzip") == std::string::npos) {
      res.set_content(payload, "application/octet-stream");
      return;
    }
    res.set_header("Content-Encoding", "gzip");
    res.set_content(compressed, "application/octet-stream");
  });
  auto r = HttpSendPost(srv.Url("/gz"), "", {});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.body, payload);
}

// Points the proxy variables at a port from testenv::FreePort. The call must still reach the
// server directly. The variables are unset right after the call, before any assertion can return
// early, so later tests run without them.
TEST(HttpSendPostTest, ProxySettingsOfTheEnvironmentAreIgnored) {
  LocalServer srv;
  srv.server().Post("/direct", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("direct", "application/octet-stream");
  });
  int dead_port = testenv::FreePort();
  std::string proxy = "http://127.0.0.1:" + std::to_string(dead_port);
  const char* names[] = {"http_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"};
  for (const char* n : names) setenv(n, proxy.c_str(), 1);
  auto r = HttpSendPost(srv.Url("/direct"), "", {});
  for (const char* n : names) unsetenv(n);
  EXPECT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.body, "direct");
}

// The server reads the request and never answers. The call must fail once the 300 ms deadline
// passes, and exactly one connection shows there was no retry.
TEST(HttpSendPostTest, SilentServerFailsAtTheDeadline) {
  ShortLimits limits(std::chrono::milliseconds(300));
  RawServer srv([](const std::string&) { return std::nullopt; });
  auto r = HttpSendPost(srv.Url(), "a=1", {});
  EXPECT_TRUE(startsWith(r.error, "http Post err:")) << r.error;
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(srv.Connections(), 1);
}

// Each case gets a 200 head but then fails in the body. The first closes after 11 of the 100
// declared bytes, the second stalls until the deadline, and the third labels non-gzip bytes as
// gzip. All must report "ReadAll err:" rather than the post error, with no partial body.
TEST(HttpSendPostTest, BodyFailuresAreReadErrors) {
  struct Case {
    std::string name;
    std::string reply;  // ends in "#hold": the connection stays open afterwards
  };
  const Case cases[] = {
      {"truncated", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a part"},
      {"stalled", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a part#hold"},
      {"bad gzip",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 12\r\n\r\n"
       "not gzipped!"},
  };
  ShortLimits limits(std::chrono::milliseconds(300));
  for (const auto& c : cases) {
    // A fresh RawServer for each case. Its destructor at the end of the iteration closes the held
    // socket of the stalled case.
    RawServer srv([&](const std::string&) { return c.reply; });
    auto r = HttpSendPost(srv.Url(), "a=1", {});
    EXPECT_TRUE(startsWith(r.error, "ReadAll err:")) << c.name << ": " << r.error;
    EXPECT_EQ(r.body, "") << c.name;
  }
}

// Six threads make ten calls each, 60 in all, and each id goes out in both a header and the body.
// Any mix-up between concurrent calls shows up as a mismatched echo, counted in wrong.
TEST(HttpSendPostTest, ConcurrentCallsAreIndependent) {
  LocalServer srv;
  srv.server().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("X-Caller") + ":" + req.body, "application/octet-stream");
  });
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        std::string id = std::to_string(t) + "." + std::to_string(i);
        auto r = HttpSendPost(srv.Url("/echo"), "n=" + id, {{"x-caller", id}});
        if (!r.ok() || r.body != id + ":n=" + id) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
