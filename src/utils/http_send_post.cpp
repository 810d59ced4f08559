#include "utils/http_send_post.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>

namespace utils {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPostErr = "http Post err:";
constexpr const char* kStatusErr = "请求失败, HTTP状态码: ";
constexpr const char* kReadErr = "ReadAll err:";
constexpr long kMaxRedirects = 10;

std::mutex limits_mutex;
HttpLimits current_limits;

HttpLimits limitsNow() {
  std::lock_guard<std::mutex> lock(limits_mutex);
  return current_limits;
}

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool isTokenChar(unsigned char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool validHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!isTokenChar(c)) return false;
  return true;
}

// Field values may hold any byte but the control characters other than tab;
// a line break would start a header of the caller's making.
bool validHeaderValue(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

// Per-call state shared with curl's callbacks.
struct Exchange {
  HttpLimits limits;
  std::string body;
  std::string status;  // "500 Internal Server Error": the last status line, as sent
  long status_code = 0;
  bool head_done = false;  // the final head of the current reply has arrived
  std::optional<Clock::time_point> connected_at;
  std::optional<Clock::time_point> request_sent_at;
  size_t request_size = 0;
  std::string abort_reason;   // set when a callback stopped the transfer
  bool refused_body = false;  // a non-2xx body was not read
};

bool success(long code) {
  return code >= 200 && code <= 299;
}

size_t onHeader(char* data, size_t size, size_t nitems, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t len = size * nitems;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new reply (a redirect hop or an interim 1xx): its status replaces the last.
    size_t space = line.find(' ');
    std::string_view rest = space == std::string_view::npos ? "" : line.substr(space + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    ex->status = std::string(rest);
    ex->status_code = 0;
    for (char c : rest.substr(0, rest.find(' '))) {
      if (c < '0' || c > '9') break;
      ex->status_code = ex->status_code * 10 + (c - '0');
    }
    ex->head_done = false;
  } else if (line.empty() && ex->status_code >= 200) {
    ex->head_done = true;
  }
  return len;
}

size_t onBody(char* data, size_t size, size_t nmemb, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  if (!success(ex->status_code)) {
    // The body of a failed reply is never read.
    ex->refused_body = true;
    return 0;
  }
  ex->body.append(data, size * nmemb);
  return size * nmemb;
}

// Called on every new connection (and every redirect hop) right before the
// request goes out: the connection's deadline runs from here.
int onConnected(void* user, char*, char*, int, int) {
  auto* ex = static_cast<Exchange*>(user);
  ex->connected_at = Clock::now();
  ex->request_sent_at.reset();
  ex->head_done = false;
  return CURL_PREREQFUNC_OK;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto* ex = static_cast<Exchange*>(user);
  if (!ex->connected_at) return 0;
  auto now = Clock::now();
  if (now - *ex->connected_at > ex->limits.deadline) {
    ex->abort_reason = "i/o timeout";
    return 1;
  }
  if (!ex->request_sent_at && static_cast<size_t>(ulnow) >= ex->request_size)
    ex->request_sent_at = now;
  if (ex->request_sent_at && !ex->head_done && now - *ex->request_sent_at > ex->limits.reply_head) {
    ex->abort_reason = "timeout awaiting response headers";
    return 1;
  }
  return 0;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Checks that the address parses as an http or https URL; returns the reason
// when it does not.
std::string checkUrl(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return "out of memory";
  CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) return "parse \"" + url + "\": " + curl_url_strerror(rc);
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
    return "parse \"" + url + "\": missing protocol scheme";
  std::string s = scheme;
  curl_free(scheme);
  if (s != "http" && s != "https")
    return "Post \"" + url + "\": unsupported protocol scheme \"" + s + "\"";
  return {};
}

HttpResult failure(const char* prefix, const std::string& reason) {
  return HttpResult{std::string(), std::string(prefix) + reason};
}

}  // namespace

std::string CanonicalHeaderName(std::string_view name) {
  // Names holding a character outside the token set are left as they are.
  if (!validHeaderName(name)) return std::string(name);
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

void SetHttpLimitsForTesting(const HttpLimits& limits) {
  std::lock_guard<std::mutex> lock(limits_mutex);
  current_limits = limits;
}

HttpResult HttpSendPost(const std::string& post_url, std::string_view req_body,
                        const std::map<std::string, std::string>& headers) {
  globalInit();
  if (std::string reason = checkUrl(post_url); !reason.empty()) return failure(kPostErr, reason);

  // Canonical names; a later entry of the same canonical name replaces an earlier one.
  std::map<std::string, std::string> canonical;
  for (const auto& [name, value] : headers) {
    if (!validHeaderName(name))
      return failure(kPostErr, "net/http: invalid header field name \"" + name + "\"");
    if (!validHeaderValue(value))
      return failure(kPostErr, "net/http: invalid header field value for \"" + name + "\"");
    canonical[CanonicalHeaderName(name)] = value;
  }

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return failure(kPostErr, "cannot create a client");

  // Curl adds a form content type and, for large bodies, "Expect"; neither goes out.
  curl_slist* raw_list = nullptr;
  raw_list = curl_slist_append(raw_list, "Content-Type:");
  raw_list = curl_slist_append(raw_list, "Expect:");
  for (const auto& [name, value] : canonical) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    raw_list = curl_slist_append(raw_list, line.c_str());
  }
  std::unique_ptr<curl_slist, SlistDeleter> header_list(raw_list);

  Exchange ex;
  ex.limits = limitsNow();
  ex.request_size = req_body.size();
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* h = curl.get();

  curl_easy_setopt(h, CURLOPT_URL, post_url.c_str());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, req_body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req_body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(h, CURLOPT_USERAGENT, "velmora-webui");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // No proxy, whatever the environment says.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  // TLS against the system's trusted roots.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  // Redirects: curl turns the POST into a bodiless GET after 301/302/303 and
  // repeats it after 307/308.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_POSTREDIR, 0L);
  // One connection of its own, closed afterwards.
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ex.limits.connect.count()));

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, onConnected);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &ex);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);

  CURLcode rc = curl_easy_perform(h);

  std::string reason;
  if (rc != CURLE_OK) {
    reason = !ex.abort_reason.empty() ? ex.abort_reason
             : errbuf[0] != '\0'      ? std::string(errbuf)
                                      : std::string(curl_easy_strerror(rc));
    reason = "Post \"" + post_url + "\": " + reason;
  }

  if (!ex.head_done) {
    // No complete reply arrived: the request failed on the way.
    if (rc == CURLE_OK) reason = "Post \"" + post_url + "\": no reply";
    return failure(kPostErr, reason);
  }
  bool redirect = ex.status_code >= 300 && ex.status_code <= 399;
  if (rc != CURLE_OK && redirect) {
    // A redirect that could not be followed (too many, a bad target ...).
    return failure(kPostErr, reason);
  }
  if (!success(ex.status_code)) return failure(kStatusErr, ex.status);
  if (rc != CURLE_OK) return failure(kReadErr, reason);
  return HttpResult{std::move(ex.body), std::string()};
}

}  // namespace utils
