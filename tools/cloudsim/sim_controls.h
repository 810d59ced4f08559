// Test controls: per-path faults and the journal of received requests, read
// and changed under /_sim/ by loopback peers only.
#pragma once

#include <httplib.h>

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "model.h"

namespace cloudsim {

struct Fault {
  int delay_ms = 0;    // wait before answering (or before the other effects)
  int status = 0;      // answer this status instead of routing (0: keep)
  std::string reason;  // reason phrase for `status`
  std::string body;    // "", "empty", "non_json", "json_array" or "text"
  std::string text;    // the body for "text" (and "non_json" when set)
  bool drop = false;   // close the connection before a complete answer
};

class SimControls {
 public:
  static constexpr size_t kJournalSize = 1000;

  void SetFault(const std::string& prefix, const Fault& fault);
  void ClearFaults();
  // The fault of the longest prefix that `path` starts with.
  std::optional<Fault> FaultFor(const std::string& path) const;

  void Record(const httplib::Request& req);
  Json Journal() const;
  void ClearJournal();

 private:
  mutable std::mutex mu_;
  // State below is protected by mu_.
  std::map<std::string, Fault> faults_;
  std::deque<Json> journal_;
};

// True for 127.0.0.0/8 and ::1 peers.
bool IsLoopbackPeer(const std::string& remote_addr);

// Reads a fault from its JSON form; false with *error for a malformed one.
bool ParseFault(const Json& in, std::string* prefix, Fault* fault, std::string* error);

// Applies a fault that answers by itself (status, body or drop). Returns
// false when the fault only delays and routing should go on.
bool AnswerWithFault(const Fault& fault, httplib::Response& res);

// Serves /_sim/...: health, fault, faults/clear, journal, journal/clear,
// reset, connect, state. `sub` is the path after "/_sim/".
void HandleSimControl(SimControls& controls, Model& model, const std::string& sub,
                      const httplib::Request& req, httplib::Response& res);

}  // namespace cloudsim
