// The stand-in's account model: users and their sign-in sessions, API
// tickets, subscriptions, client instances, tunnels, plan orders, balance
// top-ups and work orders, with the rules the vendor's servers enforce.
//
// Every public operation takes the one mutex for its whole run, so the model
// may be used from any number of request threads. Operations that change the
// state call the change listener (still under the lock) with the whole state,
// which is how the state file is kept current.
//
// Refusals are returned as an Outcome with a Chinese message meant for the
// user; nothing is thrown.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "catalog.h"
#include "form.h"

namespace cloudsim {

// The result of one operation: `body` holds the reply's top-level members
// ("data", "page_total", ...) on success; `error` and `code` the refusal.
struct Outcome {
  std::string error;
  std::string code;
  Json body = Json::object();

  bool ok() const { return error.empty(); }
  static Outcome Ok(Json data = Json::object());
  static Outcome Fail(std::string message, std::string code = "400");
  // A reply whose members are given whole (the account server's shapes).
  static Outcome Reply(Json body);
};

// The reply to an invalid or expired API ticket.
inline constexpr const char* kAuthLostCode = "401";
inline constexpr const char* kAuthLostMessage = "授权已失效，请重新登录授权";

struct User {
  int64_t userid = 0;
  std::string username;
  std::string nickname;
  std::string mobile;
  std::string email;
  std::string password_salt;
  std::string password_hash;  // SHA-256 of salt + password
  std::string openid;
  int64_t balance_cents = 0;
  int64_t created = 0;
};

struct Session {  // one signed-in console: openid + consumer key
  std::string consumer_key;
  int64_t userid = 0;
  int64_t created = 0;
};

struct Token {  // password-grant access token, short-lived
  int64_t userid = 0;
  int64_t expires = 0;
};

struct Ticket {
  std::string appid;
  int64_t userid = 0;
  int64_t expires = 0;
};

struct Subscription {
  int64_t authid = 0;
  int64_t userid = 0;
  int64_t specid = 0;
  int64_t start_time = 0;
  int64_t validity_time = 0;
  int extra_clients = 0;  // instances bought beyond the plan's
};

struct Instance {
  int64_t id = 0;
  int64_t userid = 0;
  int64_t serverid = 0;
  std::string vkey;
  std::string auth_username;
  std::string auth_password;
  bool compress = false;
  bool crypt = false;
  std::string remark;
  int extra_tunnels = 0;
  int extra_domains = 0;
  bool service_on = true;
  bool connected = false;  // a tunnel core is attached (set by the test controls)
  int64_t insert_time = 0;
};

struct Tunnel {
  int64_t id = 0;
  int64_t client_id = 0;
  std::string type;    // domain (also custom domains), tcp, udp, socks5, httpProxy, p2p, secret
  std::string host;    // host label of a domain tunnel
  std::string domain;  // full host name of a domain tunnel
  bool is_custom = false;
  std::string lan_protocol;
  int port = 0;
  std::vector<std::string> targets;
  std::string remark;
  bool running = true;
  std::string secret;  // p2p and secret tunnels: the visitor's key
  int64_t insert_time = 0;
  int64_t update_time = 0;
};

struct Order {
  std::string out_trade_no;
  int64_t userid = 0;
  std::string kind;  // add_vpc, renew, upgrade, tunnel_quantity, client_count
  int64_t amount_cents = 0;
  Json params = Json::object();
  bool paid = false;
  int64_t created = 0;
};

struct TopUp {
  std::string self_trade_no;
  std::string out_trade_no;
  int64_t userid = 0;
  int64_t amount_cents = 0;
  std::string subject;
  bool paid = false;
  int64_t created = 0;
};

struct WorkOrder {
  int64_t id = 0;
  int64_t userid = 0;
  std::string title;
  std::string content;
  int64_t created = 0;
};

class Model {
 public:
  using Clock = std::function<int64_t()>;
  using ChangeListener = std::function<void(const Json& state)>;

  struct Options {
    std::string client_id = "100000000000000001";
    int64_t ticket_lifetime = 7200;
    std::string work_projectid;
    std::string public_base = "http://127.0.0.1:19780/";  // ends in "/"
    std::string demo_password = "velmora-demo";
  };

  explicit Model(Options options, Clock clock = {});

  const Options& options() const { return options_; }
  int64_t Now() const;
  void SetChangeListener(ChangeListener listener);

  // Clears everything and loads the demo seed.
  void Reset();
  Json ToJson() const;
  bool FromJson(const Json& state, std::string* error);

  // --- account server ---
  Outcome PasswordGrant(const Fields& f);
  Outcome Me(const Fields& f);
  Outcome OpenSession(const Fields& f);  // oauth/user/getUserInfo
  Outcome IssueTicket(const Fields& f);
  Outcome TicketUserInfo(const Fields& f);
  Outcome Register(const Fields& f);        // data: openid, oauth_consumer_key
  Outcome ResetPassword(const Fields& f);   // data: openid, oauth_consumer_key
  Outcome SessionAccount(const Fields& f);  // the account page: user and subscription

  // --- cloud API: `userid` comes from Authenticate ---
  Outcome Authenticate(const std::string& mode, const std::string& appid,
                       const std::string& ticket);
  Outcome ServerList();
  Outcome ServerInfo(const Fields& f);
  Outcome SpecList();
  Outcome UserAuthInfo(int64_t userid);
  Outcome ClientList(int64_t userid, const Fields& f);
  Outcome ClientInfo(int64_t userid, const Fields& f);
  Outcome AddClient(int64_t userid, const Fields& f);
  Outcome EditClient(int64_t userid, const Fields& f);
  Outcome DelClient(int64_t userid, const Fields& f);
  Outcome StopClient(int64_t userid, const Fields& f);
  Outcome TunnelList(int64_t userid, const Fields& f);
  Outcome TunnelInfo(int64_t userid, const Fields& f);
  Outcome AddTunnel(int64_t userid, const Fields& f);        // v1/vpc/addTunnel
  Outcome AddCustomDomain(int64_t userid, const Fields& f);  // v1/vpc/addCustomDomain
  Outcome EditTunnel(int64_t userid, const Fields& f);
  Outcome DelTunnel(int64_t userid, const Fields& f);
  Outcome StopTunnel(int64_t userid, const Fields& f);
  Outcome RenewConfig(int64_t userid, const Fields& f);
  Outcome UpgradeConfig(int64_t userid, const Fields& f);
  Outcome CreateOrder(int64_t userid, const std::string& kind, const Fields& f);
  Outcome WalletPay(int64_t userid, const Fields& f);
  Outcome WorkOrderUri(int64_t userid, const Fields& f);
  Outcome EditionList(const Fields& f);
  Outcome EditionInfo(const Fields& f);

  // --- payment server ---
  Outcome CreateTopUp(const Fields& f);
  Outcome TopUpPayLink(const Fields& f);  // data: link, amount
  Outcome TopUpInfo(const Fields& f);
  Outcome TopUpView(const std::string& self_trade_no);
  Outcome CompleteTopUp(const std::string& self_trade_no);

  // --- work-order web interface ---
  Outcome WorkOrders(const std::string& token);
  Outcome AddWorkOrder(const std::string& token, const Fields& f);

  // --- test controls ---
  Outcome SetConnected(const std::string& vkey, bool connected);

 private:
  // Everything below runs with mu_ held.
  void seedLocked();
  void changedLocked();
  Json stateJsonLocked() const;
  std::string timeText(int64_t unix_seconds) const;
  User* userById(int64_t userid);
  User* userByName(const std::string& username);
  User* userByOpenid(const std::string& openid);
  Subscription* subscriptionOf(int64_t userid);
  Instance* ownedInstance(int64_t userid, const std::string& id_text, std::string* error);
  Tunnel* ownedTunnel(int64_t userid, const std::string& id_text, std::string* error);
  std::string checkActiveSubscription(int64_t userid, Subscription** sub);
  std::string newSessionLocked(int64_t userid, const std::string& openid);
  int64_t addUserLocked(const std::string& username, const std::string& password,
                        const std::string& mobile, const std::string& email, int64_t balance_cents);
  bool passwordMatches(const User& user, const std::string& password) const;
  void setPassword(User* user, const std::string& password);
  int tunnelCount(int64_t client_id, bool custom) const;
  int instanceCount(int64_t userid) const;
  int maxTunnels(const Instance& inst) const;
  int maxDomains(const Instance& inst) const;
  int64_t renewPricePerMonth(const Subscription& sub) const;
  Json instanceJson(const Instance& inst) const;
  Json tunnelJson(const Tunnel& tunnel) const;
  Json subscriptionJson(const Subscription& sub) const;
  Json usageJson(const Subscription& sub) const;
  std::string checkTunnelFields(const Instance& inst, const std::string& type,
                                const std::string& target, const std::string& remark,
                                std::vector<std::string>* targets) const;
  std::string quoteOrder(int64_t userid, const std::string& kind, const Fields& f,
                         int64_t* amount_cents, Json* params);
  std::string applyOrder(const Order& order, bool apply);
  int64_t sessionUser(const Fields& f);

  const Options options_;
  Clock clock_;

  mutable std::mutex mu_;
  // State below is protected by mu_.
  ChangeListener listener_;
  int64_t next_id_ = 1;
  std::map<int64_t, User> users_;
  std::map<std::string, Session> sessions_;  // by openid + "&" + consumer key
  std::map<std::string, Token> tokens_;
  std::map<std::string, Ticket> tickets_;
  std::map<int64_t, Subscription> subscriptions_;  // by authid
  std::map<int64_t, Instance> instances_;
  std::map<int64_t, Tunnel> tunnels_;
  std::map<std::string, Order> orders_;
  std::map<std::string, TopUp> topups_;         // by self_trade_no
  std::map<std::string, int64_t> work_tokens_;  // work-order web token -> userid
  std::map<int64_t, WorkOrder> work_orders_;
  int next_port_ = 30001;
};

}  // namespace cloudsim
