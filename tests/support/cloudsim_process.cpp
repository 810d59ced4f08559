/*
 * Runs the simulated cloud service as a child process for tests and talks to it over HTTP on
 * loopback. Construction starts it at once: a fresh temp dir and free port, a generated settings
 * file pointing every site URL back at the simulator with random access-key credentials (unless a
 * settings file is supplied), then polling _sim/health until it answers or exits; ok_ records the
 * outcome. Get and Post are one-shot httplib calls, and the _sim/ control calls (journal, faults,
 * reset, connection state) are built on them. SignIn, Ticket and PayHeaders produce the
 * credentials clients send, PayHeaders signing with the keys generated at start. The destructor
 * sends SIGTERM to a running child.
 */
#include "support/cloudsim_process.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <signal.h>

#include <cctype>
#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>
#include <random>

namespace testenv {
namespace {

using Json = nlohmann::json;

// Value of one hex digit in either case, or -1, which decode uses to reject a malformed escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding: '+' becomes a space and %XX one byte, so "a%2Bb+c" gives "a+b c"; a '%' without
// two hex digits after it, as in a trailing "%4", is kept as it is.
std::string decode(std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '+') {
      out.push_back(' ');
    } else if (in[i] == '%' && i + 2 < in.size() && hexValue(in[i + 1]) >= 0 &&
               hexValue(in[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

std::string randomHex(size_t digits) {
  // Each helper keeps its own generator, seeded once from random_device on first use, so values
  // differ between runs.
  static std::mt19937_64 gen{std::random_device{}()};
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < digits; ++i) out.push_back(kHex[gen() % 16]);
  return out;
}

std::string randomAlnum(size_t count) {
  static std::mt19937_64 gen{std::random_device{}()};
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  // 62 is the length of kChars without its terminating null.
  for (size_t i = 0; i < count; ++i) out.push_back(kChars[gen() % 62]);
  return out;
}

// Lowercase hex of the MD5 digest, two characters per byte, so 32 characters.
std::string md5Hex(const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), out, &size, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back(kHex[out[i] >> 4]);
    hex.push_back(kHex[out[i] & 15]);
  }
  return hex;
}

// Percent-encodes everything except letters, digits and - . _ ~, with uppercase hex; a space
// becomes %20, so "a b&" gives "a%20b%26".
std::string formEncode(const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// ASCII case-insensitive equality, used for HTTP header names.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

// Splits on '&' before decoding, so an encoded %26 inside a value does not split it. Empty parts
// are skipped, a part without '=' gets an empty value, only the first '=' separates name from
// value, and order and duplicate names are kept: "a=1&&b&c=x%3Dy" gives (a,1), (b,""), (c,"x=y").
FormPairs ParseFormPairs(std::string_view body) {
  FormPairs pairs;
  size_t pos = 0;
  // <= so the part after the final '&' is also read; an empty body yields no pairs.
  while (pos <= body.size()) {
    size_t end = body.find('&', pos);
    if (end == std::string_view::npos) end = body.size();
    std::string_view part = body.substr(pos, end - pos);
    if (!part.empty()) {
      size_t eq = part.find('=');
      if (eq == std::string_view::npos) {
        pairs.emplace_back(decode(part), "");
      } else {
        pairs.emplace_back(decode(part.substr(0, eq)), decode(part.substr(eq + 1)));
      }
    }
    pos = end + 1;
  }
  return pairs;
}

// Value of the first pair with this name, or "" when absent, which cannot be told apart from an
// empty value.
std::string FormValue(const FormPairs& pairs, std::string_view name) {
  for (const auto& [key, value] : pairs)
    if (key == name) return value;
  return "";
}

std::string SimRequest::PathOnly() const {
  // Path before the first '?'; with no query, find returns npos and the whole path is kept.
  return path.substr(0, path.find('?'));
}

// First header whose name matches ignoring case, or ""; HasHeader tells a missing header from an
// empty one.
std::string SimRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return value;
  return "";
}

bool SimRequest::HasHeader(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return true;
  return false;
}

CloudsimProcess::CloudsimProcess() : CloudsimProcess(Options{}) {}

// The process starts during construction; ok_ holds whether start succeeded and error_ explains a
// failure.
CloudsimProcess::CloudsimProcess(Options options) {
  ok_ = start(std::move(options));
}

CloudsimProcess::~CloudsimProcess() {
  // Stops a running simulator with SIGTERM and waits up to five seconds for it to exit.
  if (child_ && child_->Running()) {
    child_->Signal(SIGTERM);
    child_->Wait(std::chrono::seconds(5));
  }
}

std::string CloudsimProcess::BaseUrl() const {
  // Ends in '/', so settings URLs are formed as base + "api/" and so on.
  return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

std::string CloudsimProcess::LogPath() const {
  // Empty until start creates the temp dir.
  return dir_ ? *dir_ / "cloudsim.log" : "";
}

bool CloudsimProcess::start(Options options) {
  dir_ = std::make_unique<TempDir>();
  // The port is chosen before the child binds it, so BaseUrl, the settings and the --listen
  // argument all agree.
  port_ = FreePort();
  std::string base = BaseUrl();
  if (options.settings_file.empty()) {
    // Fresh random credentials per instance: a 32-digit key id, a 40-digit secret and a 32-digit
    // project id; PayHeaders signs with the first two.
    accesskey_id_ = randomHex(32);
    accesskey_secret_ = randomHex(40);
    work_projectid_ = randomHex(32);
    settings_path_ = *dir_ / "velmora.toml";
    settings_ = {{"site_api_url", base + "api/"},
                 {"site_connect_url", base + "account/"},
                 {"site_pay_url", base + "pay/"},
                 {"app_home_url", base + "site/"},
                 {"accesskey_id", accesskey_id_},
                 {"accesskey_secret", accesskey_secret_},
                 {"work_projectid", work_projectid_},
                 {"oauth_client_id", kClientId},
                 {"edition_info_url", base + "api/developer/client/getEditionInfo"},
                 {"pay_notify_url", base + "api/v1/Notify/alipayNotify"},
                 {"request_from_url", base}};
    std::string text;
    // One key = "value" line per setting.
    for (const auto& [key, value] : settings_) text += key + " = \"" + value + "\"\n";
    WriteFile(settings_path_, text);
  } else {
    settings_path_ = options.settings_file;
  }
  std::vector<std::string> argv = {std::string(VELMORA_BIN_DIR) + "/velmora-cloudsim", "--listen",
                                   "127.0.0.1:" + std::to_string(port_), "--config",
                                   settings_path_};
  if (!options.state_file.empty()) {
    argv.push_back("--state");
    argv.push_back(options.state_file);
  }
  // A lifetime of zero or less leaves the flag off.
  if (options.ticket_lifetime > 0) {
    argv.push_back("--ticket-lifetime");
    argv.push_back(std::to_string(options.ticket_lifetime));
  }
  child_ = std::make_unique<ChildProcess>(argv, dir_->path(), LogPath());
  // Polls until health answers 200 or the child exits; an exit ends the wait early and is then
  // reported together with the log contents.
  bool up = PollUntil([&] {
    if (!child_->Running()) return true;
    return Get("_sim/health").status == 200;
  });
  if (!up || !child_->Running()) {
    error_ = "velmora-cloudsim did not start on port " + std::to_string(port_) + ": " +
             ReadFile(LogPath());
    return false;
  }
  return true;
}

SimReply CloudsimProcess::Post(const std::string& path, const std::string& body,
                               const std::map<std::string, std::string>& headers) {
  // A new client per call, with a 5-second connection timeout and a 30-second read timeout; on a
  // transport failure the default-constructed SimReply is returned.
  httplib::Client client("127.0.0.1", port_);
  client.set_connection_timeout(5);
  client.set_read_timeout(30);
  httplib::Headers h(headers.begin(), headers.end());
  httplib::Request req;
  req.method = "POST";
  req.path = "/" + path;
  req.headers = h;
  req.body = body;
  SimReply reply;
  auto result = client.send(req);
  if (!result) return reply;
  reply.status = result->status;
  reply.body = result->body;
  // Headers are copied into a keyed map, so a repeated header name keeps the last value seen.
  for (const auto& [k, v] : result->headers) reply.headers[k] = v;
  return reply;
}

SimReply CloudsimProcess::Get(const std::string& path) {
  httplib::Client client("127.0.0.1", port_);
  client.set_connection_timeout(5);
  client.set_read_timeout(30);
  SimReply reply;
  // Paths are given without the leading slash: "_sim/health" is requested as "/_sim/health".
  auto result = client.Get("/" + path);
  if (!result) return reply;
  reply.status = result->status;
  reply.body = result->body;
  for (const auto& [k, v] : result->headers) reply.headers[k] = v;
  return reply;
}

std::vector<SimRequest> CloudsimProcess::Journal() {
  std::vector<SimRequest> out;
  // Parsed without exceptions; a body that is not a JSON array yields an empty journal. Each
  // header entry is a two-element [name, value] array.
  Json list = Json::parse(Get("_sim/journal").body, nullptr, false);
  if (!list.is_array()) return out;
  for (const auto& entry : list) {
    SimRequest r;
    r.method = entry.value("method", "");
    r.path = entry.value("path", "");
    r.body = entry.value("body", "");
    for (const auto& h : entry.value("headers", Json::array()))
      r.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<SimRequest> CloudsimProcess::JournalFor(std::string_view path) {
  std::vector<SimRequest> out;
  // Matches on the path without its query string.
  for (auto& r : Journal())
    if (r.PathOnly() == path) out.push_back(std::move(r));
  return out;
}

bool CloudsimProcess::ClearJournal() {
  return Post("_sim/journal/clear", "").status == 200;
}

bool CloudsimProcess::SetFault(const std::string& prefix, const SimFault& fault) {
  // Sends every field of fault together with the path prefix it is for.
  Json body = {{"prefix", prefix},       {"delay_ms", fault.delay_ms}, {"status", fault.status},
               {"reason", fault.reason}, {"body", fault.body},         {"text", fault.text},
               {"drop", fault.drop}};
  return Post("_sim/fault", body.dump()).status == 200;
}

bool CloudsimProcess::ClearFaults() {
  return Post("_sim/faults/clear", "").status == 200;
}

bool CloudsimProcess::Reset() {
  return Post("_sim/reset", "").status == 200;
}

bool CloudsimProcess::SetConnected(const std::string& vkey, bool connected) {
  Json body = {{"vkey", vkey}, {"connected", connected}};
  return Post("_sim/connect", body.dump()).status == 200;
}

std::string CloudsimProcess::StateJson() {
  return Get("_sim/state").body;
}

bool CloudsimProcess::SignIn(const std::string& username, const std::string& password,
                             Session* out) {
  // Sign-in is three requests in order: a password grant for an access token, then "me" for the
  // openid, then getUserInfo for the consumer key. Any reply missing the expected field ends it
  // with false.
  Json grant = Json::parse(Post("account/oauth/Token/password",
                                "grant_type=password&client_id=" + std::string(kClientId) +
                                    "&username=" + formEncode(username) +
                                    "&password=" + formEncode(password) + "&scope=get_user_info")
                               .body,
                           nullptr, false);
  if (!grant.is_object() || !grant.contains("access_token")) return false;
  std::string token = grant["access_token"].get<std::string>();
  Json me = Json::parse(Post("account/oauth/me", "access_token=" + formEncode(token)).body, nullptr,
                        false);
  if (!me.is_object() || !me.contains("openid")) return false;
  std::string openid = me["openid"].get<std::string>();
  Json info =
      Json::parse(Post("account/oauth/user/getUserInfo", "access_token=" + formEncode(token) +
                                                             "&oauth_consumer_key=" + kClientId +
                                                             "&openid=" + formEncode(openid))
                      .body,
                  nullptr, false);
  if (!info.is_object() || !info.contains("oauth_consumer_key")) return false;
  // out is written only after all three steps succeed.
  out->appid = kClientId;
  out->openid = openid;
  out->consumer_key = info["oauth_consumer_key"].get<std::string>();
  return true;
}

std::string CloudsimProcess::Ticket(const Session& s) {
  // Exchanges the session for an API ticket; returns "" when the reply lacks api_ticket.
  Json reply = Json::parse(Post("account/oauth/ticket",
                                "appid=" + formEncode(s.appid) + "&openid=" + formEncode(s.openid) +
                                    "&oauth_consumer_key=" + formEncode(s.consumer_key))
                               .body,
                           nullptr, false);
  if (!reply.is_object() || !reply.contains("api_ticket")) return "";
  return reply["api_ticket"].get<std::string>();
}

std::map<std::string, std::string> CloudsimProcess::TicketHeaders(const std::string& ticket) {
  // Headers for requests authenticated by a ticket from Ticket.
  return {{"x-mode", "api-ticket"}, {"x-appid", kClientId}, {"x-api-ticket", ticket}};
}

std::map<std::string, std::string> CloudsimProcess::PayHeaders(const std::string& appid) const {
  // Seconds since the epoch, paired with a fresh 32-character nonce on every call.
  std::string timestamp = std::to_string(std::time(nullptr));
  std::string nonce = randomAlnum(32);
  // sign = md5(md5(appid + key id) + md5(timestamp + nonce) + secret), each inner digest taken as
  // lowercase hex text.
  std::string sign =
      md5Hex(md5Hex(appid + accesskey_id_) + md5Hex(timestamp + nonce) + accesskey_secret_);
  return {{"x-appid", appid},
          {"x-timestamp", timestamp},
          {"x-signnonce", nonce},
          {"x-accesskey-id", accesskey_id_},
          {"x-sign", sign}};
}

}  // namespace testenv
