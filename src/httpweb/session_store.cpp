/*
 * Keeps the console's browser sessions as SHA-256 hex digests of random tokens, held both in
 * memory and in one JSON record in the cache. Add and Clear build the new state under the change
 * lock, write it to the cache and then swap it into memory under the exclusive state lock. Valid
 * and Owner take only a shared hold on the state lock. The record is read once, when the store is
 * built, and an entry is kept only if it has the exact digest form.
 */
#include "httpweb/session_store.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>

#include "libs/app_config.h"
#include "utils/log.h"
#include "utils/values.h"

namespace httpweb {

namespace {

// 32 bytes give 256 bits, written as 64 hex digits.
constexpr size_t kTokenBytes = 32;

std::string hexOf(const unsigned char* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // The high nibble is written first, so the byte 0xa5 becomes "a5".
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0f]);
  }
  return out;
}

// Accepts only what Sha256Hex produces, so a damaged record cannot smuggle in
// an entry that some token would match by accident.
bool isDigest(const std::string& s) {
  // SHA256_DIGEST_LENGTH is 32, so a digest is exactly 64 lowercase hex digits. Uppercase digits
  // or any other length are rejected.
  return s.size() == SHA256_DIGEST_LENGTH * 2 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

std::string Sha256Hex(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return hexOf(digest, sizeof(digest));
}

std::string RandomHex(size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  // RAND_bytes returns 1 on success; any other result gives the empty text.
  if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1) return "";
  return hexOf(buf.data(), buf.size());
}

SessionStore::SessionStore(cache::Cache* cache) : cache_(cache) {
  load();
}

void SessionStore::load() {
  std::string value;
  // Get returns an error text. A non-empty error or an empty value leaves the store with no
  // sessions.
  if (!cache_->Get(kRecordKey, &value).empty() || value.empty()) return;
  // parse is called with its exception flag set to false, so malformed text gives a non-object
  // value and the load stops at the next line.
  utils::Json record = utils::Json::parse(value, nullptr, false);
  if (!record.is_object()) return;
  State loaded;
  if (record.contains("openid") && record["openid"].is_string()) {
    loaded.openid = record["openid"].get<std::string>();
  }
  if (record.contains("digests") && record["digests"].is_array()) {
    for (const auto& d : record["digests"]) {
      if (d.is_string() && isDigest(d.get<std::string>())) {
        loaded.digests.push_back(d.get<std::string>());
      }
    }
  }
  // Keeps the newest kMaxSessions digests. With 10 saved digests and a limit of 8, the two oldest,
  // at the front, are erased.
  if (loaded.digests.size() > kMaxSessions) {
    loaded.digests.erase(loaded.digests.begin(), loaded.digests.end() - kMaxSessions);
  }
  std::unique_lock lock(state_lock_);
  state_ = std::move(loaded);
}

void SessionStore::save(const State& next) {
  if (next.digests.empty()) {
    cache_->Delete(kRecordKey);  // an absent record already means "no sessions"
    return;
  }
  utils::Json record = {{"openid", next.openid}, {"digests", next.digests}};
  // The cache writes its files with mode 0600, so only the console's own
  // user can read which sessions exist.
  std::string err = cache_->Set(kRecordKey, record.dump(), 0);
  // A failed write only logs a warning. The new state is still published, so the session works
  // until a restart.
  if (!err.empty()) utils::LogWarn("保存会话记录失败:", err);
}

void SessionStore::publish(State next) {
  std::unique_lock lock(state_lock_);
  state_ = std::move(next);
}

std::string NewSessionToken() {
  return RandomHex(kTokenBytes);
}

void SessionStore::Add(const std::string& openid, const std::string& token) {
  std::lock_guard change(change_lock_);
  State next;
  {
    std::shared_lock lock(state_lock_);
    // A sign-in of the same account extends the current list. Any other openid starts from an
    // empty list, which drops the previous owner's sessions.
    if (state_.openid == openid) next = state_;
  }
  next.openid = openid;
  next.digests.push_back(Sha256Hex(token));
  // The new digest is pushed to the back, so trimming from the front removes the oldest; the ninth
  // sign-in drops the first token.
  if (next.digests.size() > kMaxSessions) {
    next.digests.erase(next.digests.begin(), next.digests.end() - kMaxSessions);
  }
  // The state is saved before it is published, both while change_lock_ is held, so the record and
  // memory go through changes in the same order.
  save(next);
  publish(std::move(next));
}

bool SessionStore::Valid(std::string_view token) const {
  if (token.empty()) return false;
  // The token is hashed before the lock is taken, so the shared hold covers only the lookup.
  const std::string digest = Sha256Hex(token);
  std::shared_lock lock(state_lock_);
  return std::find(state_.digests.begin(), state_.digests.end(), digest) != state_.digests.end();
}

void SessionStore::Clear() {
  std::lock_guard change(change_lock_);
  // Forget in memory first: a failed delete must not leave the browsers in.
  publish(State{});
  save(State{});
}

std::string SessionStore::Owner() const {
  std::shared_lock lock(state_lock_);
  return state_.openid;
}

SessionStore& ConsoleSessions() {
  // The store is built on the first call. A function-local static is initialised only once even
  // when callers race, so load runs once.
  static SessionStore store(&libs::AppCache());
  return store;
}

}  // namespace httpweb
