// The local access gate of the real console: which routes a browser without
// a session may reach, what it gets from the others, that nothing of such a
// request reaches the cloud, and that requests held up by a slow account
// server hold up nobody else.
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/cloudsim_process.h"
#include "support/console_process.h"
#include "support/console_session.h"

namespace {

using Json = nlohmann::json;
using testenv::CloudsimProcess;

constexpr const char* kTicketPath = "/account/oauth/ticket";
const Json kAuthLost = {{"errcode", "app_exit"}, {"errmsg", "授权已失效，请重新登录授权"}};

enum class Kind { kPage, kJson };

struct Route {
  std::string path;
  Kind kind;
  bool acts_on_host = false;  // starts or stops local services: not called with a session
};

// Every route of the console that needs a session.
const std::vector<Route>& gatedRoutes() {
  static const std::vector<Route> routes = [] {
    std::vector<Route> r;
    for (const char* p :
         {"/home", "/help", "/hardware", "/user/home", "/spec", "/connectservice", "/client", "/vp",
          "/vp/tunne", "/vp/tunne/add", "/vp/tunne/edit", "/vp/renew", "/vp/upgrade",
          "/vp/tunnel/addTunnel", "/buy", "/client/add", "/client/edit", "/client/buy", "/work"}) {
      r.push_back({p, Kind::kPage});
    }
    for (const char* p : {"/config",
                          "/user",
                          "/order/create",
                          "/order/createQrCode",
                          "/order/info",
                          "/api/vp/getSpecList",
                          "/api/vp/createOrder",
                          "/api/vp/WalletPay",
                          "/api/vp/getClientList",
                          "/api/vp/renew",
                          "/api/vp/upgrade",
                          "/api/server/list",
                          "/api/server/info",
                          "/api/client/add",
                          "/api/client/edit",
                          "/api/client/info",
                          "/api/client/del",
                          "/api/client/stop",
                          "/api/client/buy",
                          "/api/developer/getEditionList",
                          "/api/tunnel",
                          "/api/tunnel/del",
                          "/api/tunnel/edit",
                          "/api/tunnel/domain",
                          "/api/tunnel/customDomain",
                          "/api/tunnel/add",
                          "/api/tunnel/stop",
                          "/api/tunnel/quantity",
                          "/api/winMain/serverInfo"}) {
      r.push_back({p, Kind::kJson});
    }
    r.push_back({"/api/winMain/runVpcServer", Kind::kJson, true});
    r.push_back({"/api/winMain/stopVpcServer", Kind::kJson, true});
    r.push_back({"/api/winMain/logoutLogin", Kind::kJson, true});  // signs out: checked apart
    return r;
  }();
  return routes;
}

bool isSignInPage(const httplib::Result& res) {
  return res && res->status == 200 && res->body.find("id=\"myForm\"") != std::string::npos;
}

httplib::Headers cookieHeader(const std::string& cookie) {
  return cookie.empty() ? httplib::Headers{} : httplib::Headers{{"Cookie", cookie}};
}

class ConsoleFixture : public ::testing::Test {
 protected:
  void startConsole(const std::map<std::string, std::string>& settings) {
    testenv::ConsoleProcess::Options options;
    options.settings = settings;
    console_ = std::make_unique<testenv::ConsoleProcess>(options);
    std::string error;
    ASSERT_TRUE(console_->Start(&error)) << error;
  }
  httplib::Result request(const std::string& method, const std::string& path,
                          const std::string& cookie = "") {
    httplib::Client c("127.0.0.1", console_->web_port());
    c.set_read_timeout(60, 0);
    if (method == "GET") return c.Get(path, cookieHeader(cookie));
    return c.Post(path, cookieHeader(cookie), "", "application/x-www-form-urlencoded");
  }
  std::string runtimeFile(const std::string& name) const {
    return console_->run_dir() + "/runtime/" + name + ".dat";
  }

  std::unique_ptr<testenv::ConsoleProcess> console_;
};

class SessionGateTest : public ConsoleFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.ok()) << sim_.error();
    // Every ticket the account server hands out has already expired, so each
    // request that passes the gate renews it: a renewal in the journal shows
    // that a request got past the gate, its absence that it did not.
    testenv::SimFault expired;
    expired.body = "text";
    expired.text = R"({"api_ticket":"t1","expires_time":1})";
    ASSERT_TRUE(sim_.SetFault(kTicketPath, expired));
    ASSERT_TRUE(sim_.SetFault(std::string(kTicketPath) + "/", {}));  // user information as usual
    startConsole(testenv::ConsoleSettingsFor(sim_));
    std::string error;
    cookie_ = testenv::SignInConsole(console_->web_port(), "demo", CloudsimProcess::kDemoPassword,
                                     &error);
    ASSERT_FALSE(cookie_.empty()) << error;
  }

  // True when a request with `cookie` gets past the gate (its ticket renewal
  // reaches the account server).
  bool passesGate(const std::string& cookie) {
    if (!sim_.ClearJournal()) return false;
    httplib::Result res = request("POST", "/user", cookie);
    return res && !sim_.JournalFor(kTicketPath).empty();
  }

  CloudsimProcess sim_;
  std::string cookie_;
};

TEST_F(SessionGateTest, RoutesRefuseBrowsersWithoutASessionAndReachNothing) {
  const std::vector<std::string> strangers = {
      "", "velmora_session=" + std::string(64, '0'), "velmora_session=",
      "other=1; velmora_session=" + cookie_.substr(cookie_.find('=') + 1) + "x"};
  std::vector<std::string> unregistered;
  for (const Route& route : gatedRoutes()) {
    for (const std::string& stranger : strangers) {
      SCOPED_TRACE(route.path + " with cookie '" + stranger + "'");
      ASSERT_TRUE(sim_.ClearJournal());
      httplib::Result res =
          request(route.kind == Kind::kPage ? "GET" : "POST", route.path, stranger);
      ASSERT_TRUE(res);
      if (isSignInPage(res)) {
        // Not in the route table (yet): the sign-in page answers, as for any
        // unknown path.
        if (stranger.empty()) unregistered.push_back(route.path);
        continue;
      }
      if (route.kind == Kind::kPage) {
        EXPECT_EQ(res->status, 303);
        EXPECT_EQ(res->get_header_value("Location"), "/login");
      } else {
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(Json::parse(res->body, nullptr, false), kAuthLost) << res->body;
        EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "*");
      }
      EXPECT_TRUE(sim_.Journal().empty()) << "the cloud was reached";
    }
  }
  // The routes of the sign-in itself are in the table.
  for (const char* mine : {"/user", "/api/winMain/logoutLogin"}) {
    EXPECT_EQ(std::count(unregistered.begin(), unregistered.end(), mine), 0) << mine;
  }
  if (!unregistered.empty()) {
    std::string list;
    for (const auto& p : unregistered) list += " " + p;
    std::cout << "[ NOTE     ] not registered:" << list << "\n";
  }

  // Nothing of the above signed anyone out.
  EXPECT_TRUE(testenv::FileExists(runtimeFile("oauth_vkey")));
  EXPECT_TRUE(passesGate(cookie_));
}

TEST_F(SessionGateTest, RoutesServeTheBrowserThatHoldsTheSession) {
  for (const Route& route : gatedRoutes()) {
    if (route.acts_on_host) continue;
    SCOPED_TRACE(route.path);
    // A path not in the route table (yet) is the sign-in page, which would
    // sign this browser out: asked without the cookie, it shows itself.
    if (isSignInPage(request("GET", route.path))) continue;
    ASSERT_TRUE(sim_.ClearJournal());
    httplib::Result res = request(route.kind == Kind::kPage ? "GET" : "POST", route.path, cookie_);
    ASSERT_TRUE(res);
    EXPECT_FALSE(res->status == 303 && res->get_header_value("Location") == "/login");
    EXPECT_FALSE(sim_.JournalFor(kTicketPath).empty()) << "the request stopped at the gate";
  }
  // The session is still good after all of them.
  EXPECT_TRUE(testenv::FileExists(runtimeFile("oauth_vkey")));
  EXPECT_TRUE(passesGate(cookie_));
}

TEST_F(SessionGateTest, OpenRoutesChangeNothingWithoutTheSession) {
  struct Case {
    const char* label;
    std::string method, path;
    int status;
  };
  const Case cases[] = {
      {"root", "GET", "/", 200},
      {"sign-in page", "GET", "/login", 200},
      {"sign-in page by POST without fields", "POST", "/login", 200},
      {"unknown path", "GET", "/no/such/page", 200},
      {"dialog return without session", "GET", "/login?appid=1&openid=2&oauth_consumer_key=3", 200},
      {"hand-over without fields", "GET", "/auth", 403},
      {"static file", "GET", "/static/css/global.css", 200},
  };
  const std::string vkey_before = testenv::ReadFile(runtimeFile("oauth_vkey"));
  for (const Case& c : cases) {
    for (const std::string& stranger : {std::string(), "velmora_session=" + std::string(64, 'f')}) {
      SCOPED_TRACE(std::string(c.label) + (stranger.empty() ? "" : " (unknown cookie)"));
      httplib::Result res = request(c.method, c.path, stranger);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, c.status);
      EXPECT_FALSE(res->has_header("Set-Cookie"));
      EXPECT_EQ(testenv::ReadFile(runtimeFile("oauth_vkey")), vkey_before);
      EXPECT_TRUE(testenv::FileExists(runtimeFile("console_session")));
    }
  }
  EXPECT_TRUE(passesGate(cookie_));

  // The browser that holds the session signs out by opening the sign-in page.
  auto page = request("GET", "/", cookie_);
  ASSERT_TRUE(isSignInPage(page));
  EXPECT_EQ(page->get_header_value("Set-Cookie"),
            "velmora_session=; Max-Age=0; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_FALSE(testenv::FileExists(runtimeFile("oauth_vkey")));
  EXPECT_FALSE(testenv::FileExists(runtimeFile("console_session")));
  auto after = request("POST", "/user", cookie_);
  ASSERT_TRUE(after);
  EXPECT_EQ(Json::parse(after->body), kAuthLost);
  EXPECT_FALSE(passesGate(cookie_));
}

// An account server that vouches for every session and holds ticket requests
// while it is told to, until it is released.
class HeldAccountServer {
 public:
  HeldAccountServer() {
    server_.new_task_queue = [] { return new httplib::ThreadPool(96); };
    server_.Post("/account/oauth/ticket", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mu_);
      if (to_hold_ > 0) {
        --to_hold_;
        ++held_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return released_; });
        --held_;
      }
      res.set_content(R"({"api_ticket":"t1","expires_time":1})", "application/json");
    });
    server_.Post("/account/oauth/ticket/getUserInfo",
                 [](const httplib::Request&, httplib::Response& res) {
                   res.set_content(R"({"errcode":"200","username":"demo"})", "application/json");
                 });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    testenv::PollUntil([this] { return server_.is_running(); });
  }
  ~HeldAccountServer() {
    Release();
    server_.stop();
    thread_.join();
  }
  void Hold(int count) {
    std::lock_guard lock(mu_);
    to_hold_ = count;
  }
  int Held() {
    std::lock_guard lock(mu_);
    return held_;
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  int to_hold_ = 0;  // guarded by mu_
  int held_ = 0;
  bool released_ = false;
};

class SlowAccountServerTest : public ConsoleFixture {};

TEST_F(SlowAccountServerTest, RequestsWaitingOnTicketRenewalHoldUpNobodyElse) {
  HeldAccountServer account;
  const std::string base = "http://127.0.0.1:" + std::to_string(account.port()) + "/";
  startConsole({{"site_connect_url", base + "account/"}, {"site_api_url", base + "api/"}});
  auto auth = request("GET", "/auth?appid=100000000000000001&openid=o1&oauth_consumer_key=k1");
  ASSERT_TRUE(auth);
  ASSERT_EQ(auth->status, 307);
  const std::string set_cookie = auth->get_header_value("Set-Cookie");
  const std::string cookie = set_cookie.substr(0, set_cookie.find(';'));

  constexpr int kHeld = 50;
  account.Hold(kHeld);
  std::vector<std::future<httplib::Result>> waiting;
  for (int i = 0; i < kHeld; ++i) {
    waiting.push_back(
        std::async(std::launch::async, [&] { return request("POST", "/user", cookie); }));
  }
  ASSERT_TRUE(testenv::PollUntil([&] { return account.Held() == kHeld; }, std::chrono::seconds(60)))
      << account.Held() << " held";

  // While all fifty wait on the account server, a static file and another
  // request of the signed-in browser (whose renewal is answered) complete.
  auto file = request("GET", "/static/css/global.css");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 200);
  auto other = request("POST", "/user", cookie);
  ASSERT_TRUE(other);
  EXPECT_EQ(Json::parse(other->body)["username"], "demo");
  EXPECT_EQ(account.Held(), kHeld);
  for (auto& w : waiting) {
    EXPECT_EQ(w.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  }

  account.Release();
  for (auto& w : waiting) {
    httplib::Result res = w.get();
    ASSERT_TRUE(res);
    EXPECT_EQ(Json::parse(res->body)["username"], "demo");
  }
}

}  // namespace
