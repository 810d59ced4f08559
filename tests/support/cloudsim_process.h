// Starts the vendor stand-in (velmora-cloudsim) on a free loopback port for a
// test and drives its test controls: the journal of received requests, fault
// modes per path prefix, and resetting the account model to its seed.
//
// Typical use:
//   testenv::CloudsimProcess sim;              // writes a settings file, starts, waits
//   ASSERT_TRUE(sim.ok()) << sim.error();
//   sim.SetFault("/api/v1/vpc/getServerList", {.status = 503});
//   ... drive the console with sim.settings_path() ...
//   auto requests = sim.Journal();
//
// The demo accounts of the seed: "demo" (plan, balance, two instances, tunnels)
// and "newbie" (balance, no plan), both with the password kDemoPassword.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/test_env.h"

namespace testenv {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Splits an "a=1&b=x%20y" body into ordered, percent-decoded pairs ("+" reads
// as a blank).
FormPairs ParseFormPairs(std::string_view body);
// The first value of `name` in `pairs`, or "" (see also Has()).
std::string FormValue(const FormPairs& pairs, std::string_view name);

// One request as the stand-in received it.
struct SimRequest {
  std::string method;
  std::string path;  // as on the request line, query included
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  std::string body;                                          // raw

  // The path without the query.
  std::string PathOnly() const;
  // The value of the header `name` (case-insensitive), or "".
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  FormPairs Form() const { return ParseFormPairs(body); }
  std::string FormValue(std::string_view name) const { return testenv::FormValue(Form(), name); }
};

// A fault for requests whose path begins with a prefix. Only set fields act:
// a delay alone delays and then answers normally.
struct SimFault {
  int delay_ms = 0;
  int status = 0;      // answer this HTTP status
  std::string reason;  // reason phrase with `status`
  std::string body;    // "empty", "non_json" (an HTML page), "json_array", "text"
  std::string text;    // the body for "text" (or the page for "non_json")
  bool drop = false;   // close the connection before a complete answer
};

struct SimReply {
  int status = 0;  // 0 when the request failed
  std::string body;
  std::map<std::string, std::string> headers;
};

class CloudsimProcess {
 public:
  static constexpr const char* kDemoPassword = "velmora-demo";
  static constexpr const char* kClientId = "100000000000000001";

  struct Options {
    // An existing settings file to use as it is; empty: one is written with
    // random access keys and all addresses pointing at the stand-in.
    std::string settings_file;
    std::string state_file;   // --state
    int ticket_lifetime = 0;  // --ticket-lifetime; 0 keeps the default
  };

  CloudsimProcess();
  explicit CloudsimProcess(Options options);
  ~CloudsimProcess();
  CloudsimProcess(const CloudsimProcess&) = delete;
  CloudsimProcess& operator=(const CloudsimProcess&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  // "http://127.0.0.1:PORT/"
  std::string BaseUrl() const;
  // The settings file the stand-in reads; give the same file to the console.
  const std::string& settings_path() const { return settings_path_; }
  // The values written into a generated settings file.
  const std::string& accesskey_id() const { return accesskey_id_; }
  const std::string& accesskey_secret() const { return accesskey_secret_; }
  const std::string& work_projectid() const { return work_projectid_; }
  // The deployment settings that point a console at this stand-in (the keys
  // of the generated settings file), e.g. for ConsoleProcess::Options.
  const std::map<std::string, std::string>& ConsoleSettings() const { return settings_; }
  // Where the stand-in's stdout (one line per request) goes.
  std::string LogPath() const;

  std::vector<SimRequest> Journal();
  // The journal entries whose path (without query) equals `path`.
  std::vector<SimRequest> JournalFor(std::string_view path);
  bool ClearJournal();
  bool SetFault(const std::string& prefix, const SimFault& fault);
  bool ClearFaults();
  bool Reset();
  // Marks the instance with this key as connected (or not) to a tunnel core.
  bool SetConnected(const std::string& vkey, bool connected);
  // The whole account model as JSON text (users, instances, tunnels, ...).
  std::string StateJson();

  // Plain requests to the stand-in (path relative to the root, e.g.
  // "api/v1/vpc/getServerList").
  SimReply Post(const std::string& path, const std::string& body,
                const std::map<std::string, std::string>& headers = {});
  SimReply Get(const std::string& path);

  // Signs in through the account server as the console does and returns the
  // session values; false when a step is refused.
  struct Session {
    std::string appid, openid, consumer_key;
  };
  bool SignIn(const std::string& username, const std::string& password, Session* out);
  // An API ticket for a session ("" when refused).
  std::string Ticket(const Session& session);
  // The ticket header set for the cloud API.
  static std::map<std::string, std::string> TicketHeaders(const std::string& ticket);
  // The signed header set for the payment server, as the console builds it.
  std::map<std::string, std::string> PayHeaders(const std::string& appid = kClientId) const;

 private:
  bool start(Options options);

  bool ok_ = false;
  std::string error_;
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<ChildProcess> child_;
  int port_ = 0;
  std::string settings_path_;
  std::string accesskey_id_;
  std::string accesskey_secret_;
  std::string work_projectid_;
  std::map<std::string, std::string> settings_;
};

}  // namespace testenv
