// Browser sessions of the console: which browsers may act on the signed-in
// account.
//
// A successful sign-in issues a random token (256 bits, hex) that the browser
// keeps in a cookie. Only the SHA-256 digest of each token is held, in memory
// and in the cache record "console_session" (file mode 0600), so a restart of
// the console keeps signed-in browsers signed in while the record on disk
// never holds a usable token.
//
// Rules: a sign-in of the account that already owns the sessions adds a token
// (the newest kMaxSessions are kept); a sign-in of another account replaces
// them; a sign-out removes them all.
//
// Thread-safety: all members may be called concurrently. Validation reads the
// in-memory set under a shared lock; changes are serialised by a second lock
// that is held across the cache write, so the record on disk follows the
// order of the changes. The site-map lock is never taken here.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "utils/cache/cache.h"

namespace httpweb {

class SessionStore {
 public:
  static constexpr size_t kMaxSessions = 8;
  static constexpr const char* kRecordKey = "console_session";

  // Reads the saved record from `cache` (which must outlive the store). A
  // missing or unreadable record starts with no sessions.
  explicit SessionStore(cache::Cache* cache);

  // Adds `token` (from NewSessionToken) as a session of a sign-in of
  // `openid`. The token is valid in memory at once; a failure to save the
  // record is logged (the session then does not survive a restart).
  void Add(const std::string& openid, const std::string& token);

  // True when `token` is one of the issued tokens. An empty text never is.
  bool Valid(std::string_view token) const;

  // Removes every session and the saved record.
  void Clear();

  // The account the sessions belong to ("" when there are none).
  std::string Owner() const;

 private:
  struct State {
    std::string openid;
    std::vector<std::string> digests;  // hex SHA-256 of each token, oldest first
  };
  void load();
  void save(const State& next);
  void publish(State next);

  // Constant after construction
  cache::Cache* const cache_;

  std::mutex change_lock_;  // serialises Add/Clear including their file work
  mutable std::shared_mutex state_lock_;
  State state_;  // guarded by state_lock_
};

// A fresh session token: 256 random bits as 64 hex digits; "" when the
// system's generator fails.
std::string NewSessionToken();

// Hex SHA-256 of a text.
std::string Sha256Hex(std::string_view text);
// `bytes` random bytes from the system's generator as 2*bytes hex digits;
// "" when the generator fails.
std::string RandomHex(size_t bytes);

// The console's session store over libs::AppCache(), made on first use (after
// start-up has placed the cache).
SessionStore& ConsoleSessions();

}  // namespace httpweb
