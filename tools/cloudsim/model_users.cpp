// Model: users, sign-in sessions, access tokens, API tickets, registration
// and password recovery, and the work-order web tokens.
#include <regex>

#include "digest.h"
#include "model.h"

namespace cloudsim {
namespace {

// Access tokens from PasswordGrant expire 600 seconds after they are issued.
constexpr int64_t kTokenLifetime = 600;

// A missing field reads as the empty string, so absent and empty values are treated alike.
std::string field(const Fields& f, const char* name) {
  auto it = f.find(name);
  return it == f.end() ? std::string() : it->second;
}

// Drops the entries of a token map whose expiry has passed.
template <typename T>
void purgeExpired(std::map<std::string, T>* entries, int64_t now) {
  // erase returns the following iterator, so the loop advances by hand only when nothing was
  // removed.
  for (auto it = entries->begin(); it != entries->end();) {
    if (it->second.expires <= now) {
      it = entries->erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

// Compares the SHA-256 hex of the salt followed by the password against the stored hash.
bool Model::passwordMatches(const User& user, const std::string& password) const {
  return Sha256Hex(user.password_salt + password) == user.password_hash;
}

// Uses a fresh random salt on every call, so setting the same password again stores a different
// hash.
void Model::setPassword(User* user, const std::string& password) {
  user->password_salt = RandomHex(8);
  user->password_hash = Sha256Hex(user->password_salt + password);
}

// The caller must hold mu_. The nickname starts as the username, and openid is random.
int64_t Model::addUserLocked(const std::string& username, const std::string& password,
                             const std::string& mobile, const std::string& email,
                             int64_t balance_cents) {
  User user;
  user.userid = next_id_++;
  user.username = username;
  user.nickname = username;
  user.mobile = mobile;
  user.email = email;
  user.openid = RandomHex(16);
  user.balance_cents = balance_cents;
  user.created = Now();
  setPassword(&user, password);
  users_[user.userid] = user;
  return user.userid;
}

// Sessions are keyed by openid, an ampersand and a random consumer key. sessionUser rebuilds the
// same key from the request fields.
std::string Model::newSessionLocked(int64_t userid, const std::string& openid) {
  Session session;
  session.consumer_key = RandomHex(16);
  session.userid = userid;
  session.created = Now();
  sessions_[openid + "&" + session.consumer_key] = session;
  return session.consumer_key;
}

// Returns 0 when the appid is wrong or no session matches, and callers treat 0 as signed out. It
// reads sessions_ without locking, so its callers hold mu_.
int64_t Model::sessionUser(const Fields& f) {
  if (field(f, "appid") != options_.client_id) return 0;
  auto it = sessions_.find(field(f, "openid") + "&" + field(f, "oauth_consumer_key"));
  return it == sessions_.end() ? 0 : it->second.userid;
}

Outcome Model::PasswordGrant(const Fields& f) {
  std::lock_guard<std::mutex> lock(mu_);
  if (field(f, "grant_type") != "password") return Outcome::Fail("不支持的授权方式", "40001");
  if (field(f, "client_id") != options_.client_id)
    return Outcome::Fail("应用不存在或未获授权", "40002");
  if (field(f, "scope") != "get_user_info") return Outcome::Fail("授权范围无效", "40003");
  User* user = userByName(field(f, "username"));
  if (!user || !passwordMatches(*user, field(f, "password")))
    return Outcome::Fail("账号或者密码错误", "40004");
  // Expired tokens are removed before a new one is added, so the map does not keep dead entries.
  purgeExpired(&tokens_, Now());
  std::string token = RandomHex(20);
  tokens_[token] = Token{user->userid, Now() + kTokenLifetime};
  changedLocked();
  return Outcome::Reply({{"access_token", token},
                         {"token_type", "bearer"},
                         {"expires_in", kTokenLifetime},
                         {"scope", "get_user_info"}});
}

Outcome Model::Me(const Fields& f) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = tokens_.find(field(f, "access_token"));
  // Expiry is still checked because purging happens only when a token is granted.
  if (it == tokens_.end() || it->second.expires <= Now())
    return Outcome::Fail("access_token 无效或已过期", "40005");
  User* user = userById(it->second.userid);
  if (!user) return Outcome::Fail("用户不存在", "40006");
  return Outcome::Reply({{"openid", user->openid}, {"client_id", options_.client_id}});
}

Outcome Model::OpenSession(const Fields& f) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = tokens_.find(field(f, "access_token"));
  if (it == tokens_.end() || it->second.expires <= Now())
    return Outcome::Fail("access_token 无效或已过期", "40005");
  if (field(f, "oauth_consumer_key") != options_.client_id)
    return Outcome::Fail("应用不存在或未获授权", "40002");
  User* user = userById(it->second.userid);
  // The openid must belong to the token's user, so a token cannot open a session for another
  // account.
  if (!user || user->openid != field(f, "openid"))
    return Outcome::Fail("openid 与授权用户不符", "40007");
  std::string key = newSessionLocked(user->userid, user->openid);
  changedLocked();
  // The number 200 (not the text) is what this server has always answered here.
  return Outcome::Reply({{"errcode", 200},
                         {"errmsg", "ok"},
                         {"openid", user->openid},
                         {"oauth_consumer_key", key},
                         {"username", user->username},
                         {"nickname", user->nickname}});
}

// Requires a signed-in session. The ticket is bound to the configured client id and lasts
// options_.ticket_lifetime seconds.
Outcome Model::IssueTicket(const Fields& f) {
  std::lock_guard<std::mutex> lock(mu_);
  int64_t userid = sessionUser(f);
  if (userid == 0) return Outcome::Fail(kAuthLostMessage, kAuthLostCode);
  purgeExpired(&tickets_, Now());
  std::string ticket = RandomHex(20);
  int64_t expires = Now() + options_.ticket_lifetime;
  tickets_[ticket] = Ticket{options_.client_id, userid, expires};
  changedLocked();
  // Here errcode is the text "200". expires_time is the absolute expiry, and expires_in is the
  // lifetime in seconds.
  return Outcome::Reply({{"errcode", "200"},
                         {"errmsg", "ok"},
                         {"api_ticket", ticket},
                         {"expires_time", expires},
                         {"expires_in", options_.ticket_lifetime}});
}

// Checks the mode, the appid, that the ticket exists, the ticket's appid, its expiry and that its
// user still exists. Every failure gives the same auth-lost reply. This method takes mu_ itself.
Outcome Model::Authenticate(const std::string& mode, const std::string& appid,
                            const std::string& ticket) {
  std::lock_guard<std::mutex> lock(mu_);
  if (mode != "api-ticket" || appid != options_.client_id)
    return Outcome::Fail(kAuthLostMessage, kAuthLostCode);
  auto it = tickets_.find(ticket);
  if (it == tickets_.end() || it->second.appid != appid || it->second.expires <= Now() ||
      !userById(it->second.userid))
    return Outcome::Fail(kAuthLostMessage, kAuthLostCode);
  // Outcome::Ok puts the payload under data, which is where TicketUserInfo reads userid.
  return Outcome::Ok({{"userid", it->second.userid}});
}

Outcome Model::TicketUserInfo(const Fields& f) {
  // Authenticate takes mu_, and std::mutex is not recursive, so it is called before locking here.
  // The user is then looked up again under the second lock.
  auto auth = Authenticate("api-ticket", field(f, "appid"), field(f, "api_ticket"));
  if (!auth.ok()) return auth;
  std::lock_guard<std::mutex> lock(mu_);
  User* user = userById(auth.body["data"]["userid"].get<int64_t>());
  if (!user) return Outcome::Fail(kAuthLostMessage, kAuthLostCode);
  return Outcome::Reply({{"errcode", "200"},
                         {"errmsg", "ok"},
                         {"userid", user->userid},
                         {"username", user->username},
                         {"nickname", user->nickname},
                         {"mobile", user->mobile},
                         {"email", user->email},
                         {"amount", CentsToText(user->balance_cents)}});
}

Outcome Model::Register(const Fields& f) {
  // These static regexes are built once and reused on later calls.
  static const std::regex kName("[A-Za-z0-9_]{2,32}");
  static const std::regex kMobile("1[0-9]{10}");
  static const std::regex kEmail("[^@\\s]{1,64}@[A-Za-z0-9.-]{1,190}\\.[A-Za-z]{2,20}");
  std::string username = field(f, "username");
  std::string password = field(f, "password");
  std::string mobile = field(f, "mobile");
  std::string email = field(f, "email");
  if (!std::regex_match(username, kName))
    return Outcome::Fail("用户名须为2-32位字母、数字或下划线");
  if (password.size() < 6 || password.size() > 32) return Outcome::Fail("密码长度须为6-32个字符");
  // The confirmation is compared only when password2 is sent.
  if (f.count("password2") && field(f, "password2") != password)
    return Outcome::Fail("两次输入的密码不一致");
  if (!std::regex_match(mobile, kMobile)) return Outcome::Fail("手机号码格式不正确");
  // Email is optional; mobile is required.
  if (!email.empty() && !std::regex_match(email, kEmail)) return Outcome::Fail("邮箱格式不正确");
  // Validation runs without the lock; only the name check and the insert need it.
  std::lock_guard<std::mutex> lock(mu_);
  if (userByName(username)) return Outcome::Fail("该用户名已被注册");
  // New users start with a zero balance and are signed in at once with a new session.
  int64_t userid = addUserLocked(username, password, mobile, email, 0);
  User* user = userById(userid);
  std::string key = newSessionLocked(userid, user->openid);
  changedLocked();
  return Outcome::Ok({{"openid", user->openid}, {"oauth_consumer_key", key}});
}

Outcome Model::ResetPassword(const Fields& f) {
  std::string contact = field(f, "contact");
  std::string password = field(f, "password");
  if (password.size() < 6 || password.size() > 32) return Outcome::Fail("密码长度须为6-32个字符");
  if (f.count("password2") && field(f, "password2") != password)
    return Outcome::Fail("两次输入的密码不一致");
  std::lock_guard<std::mutex> lock(mu_);
  User* user = userByName(field(f, "username"));
  // An empty contact is refused, since it would otherwise match a user whose email is empty.
  if (!user || contact.empty() || (contact != user->mobile && contact != user->email))
    return Outcome::Fail("用户名与手机号或邮箱不匹配");
  setPassword(user, password);
  // A new session is created, and existing sessions are left in place.
  std::string key = newSessionLocked(user->userid, user->openid);
  changedLocked();
  return Outcome::Ok({{"openid", user->openid}, {"oauth_consumer_key", key}});
}

Outcome Model::SessionAccount(const Fields& f) {
  std::lock_guard<std::mutex> lock(mu_);
  User* user = userById(sessionUser(f));
  if (!user) return Outcome::Fail("登录已失效，请重新登录", kAuthLostCode);
  Json data = {{"userid", user->userid},
               {"username", user->username},
               {"nickname", user->nickname},
               {"mobile", user->mobile},
               {"email", user->email},
               {"amount", CentsToText(user->balance_cents)},
               {"created", timeText(user->created)}};
  // subscription is present only when the user has one.
  if (Subscription* sub = subscriptionOf(user->userid))
    data["subscription"] = subscriptionJson(*sub);
  data["instances"] = instanceCount(user->userid);
  return Outcome::Ok(data);
}

Outcome Model::WorkOrderUri(int64_t userid, const Fields& f) {
  std::lock_guard<std::mutex> lock(mu_);
  User* user = userById(userid);
  if (!user) return Outcome::Fail(kAuthLostMessage, kAuthLostCode);
  // The project id is compared only when one is configured.
  if (!options_.work_projectid.empty() && field(f, "projectid") != options_.work_projectid)
    return Outcome::Fail("工单项目不存在");
  // The user field must read userid=username, for example 42=demo for user 42 named demo.
  if (field(f, "user") != std::to_string(user->userid) + "=" + user->username)
    return Outcome::Fail("工单用户与当前登录用户不符");
  // Work tokens carry no expiry here, and each call adds another one for the user.
  std::string token = RandomHex(16);
  work_tokens_[token] = userid;
  changedLocked();
  std::string uri = options_.public_base + "site/work/index?token=" + token;
  Outcome outcome = Outcome::Ok({{"uri", uri}});
  // The URI appears both under data and at the top level of the body.
  outcome.body["uri"] = uri;
  return outcome;
}

Outcome Model::WorkOrders(const std::string& token) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = work_tokens_.find(token);
  if (it == work_tokens_.end()) return Outcome::Fail("工单会话已失效，请从控制台重新进入");
  Json list = Json::array();
  // Only orders that belong to the token's owner are listed.
  for (const auto& [id, order] : work_orders_) {
    if (order.userid != it->second) continue;
    list.push_back({{"id", order.id},
                    {"title", order.title},
                    {"content", order.content},
                    {"time", timeText(order.created)}});
  }
  User* user = userById(it->second);
  // username is empty if the user no longer exists.
  return Outcome::Ok({{"username", user ? user->username : ""}, {"list", list}});
}

Outcome Model::AddWorkOrder(const std::string& token, const Fields& f) {
  std::string title = field(f, "title");
  std::string content = field(f, "content");
  // Limits are counted in bytes. At three UTF-8 bytes per Chinese character, 150 and 3000 bytes
  // match the 50 and 1000 characters in the messages.
  if (title.empty() || title.size() > 150) return Outcome::Fail("标题不能为空，且不超过50个汉字");
  if (content.empty() || content.size() > 3000)
    return Outcome::Fail("内容不能为空，且不超过1000个汉字");
  std::lock_guard<std::mutex> lock(mu_);
  auto it = work_tokens_.find(token);
  if (it == work_tokens_.end()) return Outcome::Fail("工单会话已失效，请从控制台重新进入");
  // The owner comes from the token, not from the request fields. The id comes from the shared
  // next_id_ counter.
  WorkOrder order{next_id_++, it->second, title, content, Now()};
  work_orders_[order.id] = order;
  changedLocked();
  return Outcome::Ok({{"id", order.id}});
}

}  // namespace cloudsim
