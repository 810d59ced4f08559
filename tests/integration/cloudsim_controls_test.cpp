// The stand-in's test controls (journal, faults, reset), its state file, and
// the product web site's notice list.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "support/cloudsim_process.h"

namespace {

using Json = nlohmann::json;
using testenv::CloudsimProcess;

// Builds a fault that sets only the status and reason. In the "status" case the reason comes back
// as the reply body, so a 503 with "Service Unavailable" returns that text.
testenv::SimFault statusFault(int status, const std::string& reason = "") {
  testenv::SimFault fault;
  fault.status = status;
  fault.reason = reason;
  return fault;
}

// The body argument names the kind of reply ("empty", "non_json", "json_array", "text"), and text
// supplies the content for kinds that echo it. If status is left at 0, the cases below get 200.
testenv::SimFault bodyFault(const std::string& body, const std::string& text = "", int status = 0) {
  testenv::SimFault fault;
  fault.body = body;
  fault.text = text;
  fault.status = status;
  return fault;
}

// A dropped request gets no reply at all, so the client sees status 0.
testenv::SimFault dropFault() {
  testenv::SimFault fault;
  fault.drop = true;
  return fault;
}

// Sets only a delay. The prefix test shows that such a fault still lets the normal route answer.
testenv::SimFault delayFault(int delay_ms) {
  testenv::SimFault fault;
  fault.delay_ms = delay_ms;
  return fault;
}

// The options hold only a state file path. The state test passes the same path to two processes so
// that the second one loads what the first one left.
CloudsimProcess::Options withState(const std::string& path) {
  CloudsimProcess::Options options;
  options.state_file = path;
  return options;
}

// One simulator process serves the whole suite. SetUp clears faults and the journal so that no
// test sees what an earlier one installed or sent.
class CloudsimControlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sim_ = new CloudsimProcess(); }
  static void TearDownTestSuite() { delete sim_; }
  void SetUp() override {
    // An ASSERT here aborts the test when the shared process failed to start, and error() carries
    // the reason.
    ASSERT_TRUE(sim_->ok()) << sim_->error();
    ASSERT_TRUE(sim_->ClearFaults());
    ASSERT_TRUE(sim_->ClearJournal());
  }
  static CloudsimProcess* sim_;
};
CloudsimProcess* CloudsimControlsTest::sim_ = nullptr;

// The journal keeps the raw path with its query, and PathOnly drops everything from '?'. Header
// lookup ignores case. Form decodes values, so "50%25+off" becomes "50% off".
TEST_F(CloudsimControlsTest, JournalKeepsRequestsAsReceived) {
  // Paths are passed without a leading slash, but the journal records them with one.
  sim_->Post("api/v1/vpc/getUserClientList?x=1", "page=1&pagesize=10&remark=50%25+off",
             {{"X-Api-Ticket", "abc"}, {"x-mode", "api-ticket"}});
  auto journal = sim_->Journal();
  ASSERT_EQ(journal.size(), 1u);
  const auto& r = journal[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/api/v1/vpc/getUserClientList?x=1");
  EXPECT_EQ(r.PathOnly(), "/api/v1/vpc/getUserClientList");
  EXPECT_EQ(r.body, "page=1&pagesize=10&remark=50%25+off");
  EXPECT_EQ(r.Header("x-api-ticket"), "abc");
  EXPECT_EQ(r.Header("X-MODE"), "api-ticket");
  EXPECT_EQ(r.Form(),
            (testenv::FormPairs{{"page", "1"}, {"pagesize", "10"}, {"remark", "50% off"}}));
  ASSERT_TRUE(sim_->ClearJournal());
  EXPECT_TRUE(sim_->Journal().empty());
}

// Each case installs its fault on the same prefix. Every case expects its own outcome, so a later
// SetFault on that prefix replaces the earlier one.
TEST_F(CloudsimControlsTest, FaultsAnswerInPlaceOfTheRoute) {
  struct Case {
    const char* label;
    testenv::SimFault fault;
    // The body is compared only when a status is expected (see the check in the loop), since a
    // dropped request has no body.
    int status;  // 0: the request fails
    std::string body;
  } cases[] = {
      {"status", statusFault(503, "Service Unavailable"), 503, "Service Unavailable"},
      {"empty", bodyFault("empty"), 200, ""},
      {"non json", bodyFault("non_json", "<html>oops</html>"), 200, "<html>oops</html>"},
      {"json array", bodyFault("json_array"), 200, "[{\"errcode\":\"200\"}]"},
      {"text with status", bodyFault("text", "boom", 500), 500, "boom"},
      {"drop", dropFault(), 0, ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(sim_->SetFault("/api/v1/vpc/getServerList", c.fault)) << c.label;
    auto reply = sim_->Post("api/v1/vpc/getServerList", "");
    EXPECT_EQ(reply.status, c.status) << c.label;
    if (c.status) {
      EXPECT_EQ(reply.body, c.body) << c.label;
    }
  }
  // Other paths answer normally; clearing restores the route.
  EXPECT_EQ(Json::parse(sim_->Post("api/v1/vpc/getSpecList", "").body)["errcode"], "401");
  ASSERT_TRUE(sim_->ClearFaults());
  EXPECT_EQ(Json::parse(sim_->Post("api/v1/vpc/getServerList", "").body)["errcode"], "401");
}

// Both prefixes match getServerList and getSpecList paths. "/api/" sends 502 to getServerList, but
// for getSpecList the longer prefix wins, and its delay-only fault still yields the route's own
// 200 reply.
TEST_F(CloudsimControlsTest, LongestPrefixWinsAndDelayAloneStillAnswers) {
  ASSERT_TRUE(sim_->SetFault("/api/", statusFault(502)));
  ASSERT_TRUE(sim_->SetFault("/api/v1/vpc/getSpecList", delayFault(50)));
  EXPECT_EQ(sim_->Post("api/v1/vpc/getServerList", "").status, 502);
  auto delayed = sim_->Post("api/v1/vpc/getSpecList", "");
  EXPECT_EQ(delayed.status, 200);
  EXPECT_EQ(Json::parse(delayed.body)["errcode"], "401");
  // Faulted requests are journalled too.
  EXPECT_EQ(sim_->JournalFor("/api/v1/vpc/getServerList").size(), 1u);
}

// The server refuses, with 400, an empty object, an array, a prefix without a leading slash,
// status 7, an unknown body kind and a non-numeric delay.
TEST_F(CloudsimControlsTest, MalformedFaultIsRefused) {
  for (const char* body :
       {"{}", "[]", "{\"prefix\":\"api\"}", "{\"prefix\":\"/a\",\"status\":7}",
        "{\"prefix\":\"/a\",\"body\":\"nope\"}", "{\"prefix\":\"/a\",\"delay_ms\":\"x\"}"}) {
    EXPECT_EQ(sim_->Post("_sim/fault", body).status, 400) << body;
  }
}

// Deletes one seeded client, then resets. The fresh sign-in after Reset lists the clients again,
// and the total is back to the seed's two.
TEST_F(CloudsimControlsTest, ResetRestoresTheSeed) {
  CloudsimProcess::Session session;
  ASSERT_TRUE(sim_->SignIn("demo", CloudsimProcess::kDemoPassword, &session));
  auto headers = CloudsimProcess::TicketHeaders(sim_->Ticket(session));
  Json list = Json::parse(sim_->Post("api/v1/vpc/getUserClientList", "page=1", headers).body);
  // The id arrives as a JSON number and is sent as text. delClient takes it with a trailing comma.
  std::string id = std::to_string(list["data"][0]["id"].get<int64_t>());
  sim_->Post("api/v1/vpc/delClient", "clientid=" + id + ",", headers);
  ASSERT_TRUE(sim_->Reset());
  ASSERT_TRUE(sim_->SignIn("demo", CloudsimProcess::kDemoPassword, &session));
  headers = CloudsimProcess::TicketHeaders(sim_->Ticket(session));
  EXPECT_EQ(
      Json::parse(sim_->Post("api/v1/vpc/getUserClientList", "page=1", headers).body)["total"], 2);
}

// The notice list carries a wildcard CORS header. Each notice's id opens a show page whose body
// contains that notice's title.
TEST_F(CloudsimControlsTest, NoticeListIsReadableFromAnotherOrigin) {
  auto reply = sim_->Post("site/home/article/lists.html?catid=6", "");
  EXPECT_EQ(reply.headers["Access-Control-Allow-Origin"], "*");
  Json notices = Json::parse(reply.body);
  ASSERT_FALSE(notices["data"].empty());
  for (const auto& notice : notices["data"]) {
    EXPECT_TRUE(notice.contains("id"));
    EXPECT_FALSE(notice["title"].get<std::string>().empty());
    auto page =
        sim_->Get("site/home/article/show.html?id=" + std::to_string(notice["id"].get<int64_t>()));
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find(notice["title"].get<std::string>()), std::string::npos);
  }
  for (const char* page :
       {"site/home/article?appid=1", "site/home/product?appid=1&openid=2&oauth_consumer_key=3"})
    EXPECT_EQ(sim_->Get(page).status, 200) << page;
}

// The inner scope ends the first process before the state file is read and a second process is
// started on it.
TEST(CloudsimStateTest, StateFileCarriesTheModelAcrossARestart) {
  testenv::TempDir dir;
  std::string state = dir / "state.json";
  // A distinctive vkey, so finding it in the second process's state can only mean the added client
  // survived.
  std::string vkey = "PersistPersistPersist0123";
  {
    CloudsimProcess sim(withState(state));
    ASSERT_TRUE(sim.ok()) << sim.error();
    CloudsimProcess::Session session;
    ASSERT_TRUE(sim.SignIn("demo", CloudsimProcess::kDemoPassword, &session));
    auto headers = CloudsimProcess::TicketHeaders(sim.Ticket(session));
    Json added =
        Json::parse(sim.Post("api/v1/vpc/addClient", "serverid=1&vkey=" + vkey, headers).body);
    ASSERT_EQ(added["errcode"], "200") << added.dump();
  }
  EXPECT_EQ(testenv::ReadFile(state).find("velmora-demo"), std::string::npos);
  CloudsimProcess sim(withState(state));
  ASSERT_TRUE(sim.ok()) << sim.error();
  // StateJson is read from the restarted process, not from the file, so this checks the model that
  // was loaded.
  EXPECT_NE(sim.StateJson().find(vkey), std::string::npos);
}

}  // namespace
