/*
 * Holds the test controls: faults keyed by path prefix, a bounded journal of received requests,
 * and a loopback-only control endpoint that edits them, reads the model's state, resets it or
 * flips an instance's connection. A fault goes from JSON through ParseFault to SetFault; FaultFor
 * then picks the longest stored prefix that matches a request path, and AnswerWithFault writes
 * that fault into the response. Faults and journal share mu_, and each method holds it for its
 * whole access.
 */
#include "sim_controls.h"

#include "reply.h"

namespace cloudsim {

void SimControls::SetFault(const std::string& prefix, const Fault& fault) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_[prefix] = fault;
}

void SimControls::ClearFaults() {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.clear();
}

std::optional<Fault> SimControls::FaultFor(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::optional<Fault> found;
  size_t best = 0;
  for (const auto& [prefix, fault] : faults_) {
    // The longest prefix wins: with faults on "/api" and "/api/pay", the path "/api/pay/x" gets
    // the second; no match gives an empty optional.
    if (path.rfind(prefix, 0) == 0 && (!found || prefix.size() > best)) {
      found = fault;
      best = prefix.size();
    }
  }
  return found;
}

void SimControls::Record(const httplib::Request& req) {
  Json headers = Json::array();
  for (const auto& [name, value] : req.headers) {
    // httplib adds these itself; they were not on the wire.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT")
      continue;
    headers.push_back(Json::array({name, value}));
  }
  Json entry = {
      {"method", req.method}, {"path", req.target}, {"headers", headers}, {"body", req.body}};
  std::lock_guard<std::mutex> lock(mu_);
  journal_.push_back(std::move(entry));
  while (journal_.size() > kJournalSize) journal_.pop_front();
}

// Returns a copy built under the lock, so callers read it without holding mu_.
Json SimControls::Journal() const {
  std::lock_guard<std::mutex> lock(mu_);
  Json out = Json::array();
  for (const auto& entry : journal_) out.push_back(entry);
  return out;
}

void SimControls::ClearJournal() {
  std::lock_guard<std::mutex> lock(mu_);
  journal_.clear();
}

bool IsLoopbackPeer(const std::string& addr) {
  // Accepts any 127.x address, IPv6 ::1 and IPv4-mapped 127.x.
  return addr.rfind("127.", 0) == 0 || addr == "::1" || addr.rfind("::ffff:127.", 0) == 0;
}

bool ParseFault(const Json& in, std::string* prefix, Fault* fault, std::string* error) {
  try {
    if (!in.is_object() || !in.contains("prefix") || !in["prefix"].is_string() ||
        in["prefix"].get<std::string>().empty() || in["prefix"].get<std::string>()[0] != '/') {
      *error = "fault needs a \"prefix\" path beginning with /";
      return false;
    }
    *prefix = in["prefix"].get<std::string>();
    // A member of the wrong type makes value throw, and the catch below turns that into an error;
    // absent members take the defaults.
    fault->delay_ms = in.value("delay_ms", 0);
    fault->status = in.value("status", 0);
    fault->reason = in.value("reason", std::string());
    fault->body = in.value("body", std::string());
    fault->text = in.value("text", std::string());
    fault->drop = in.value("drop", false);
  } catch (const std::exception& e) {
    *error = std::string("malformed fault: ") + e.what();
    return false;
  }
  if (fault->delay_ms < 0 || fault->delay_ms > 120000) {
    *error = "delay_ms must be within 0..120000";
    return false;
  }
  if (fault->status != 0 && (fault->status < 100 || fault->status > 599)) {
    *error = "status must be within 100..599";
    return false;
  }
  static const char* kBodies[] = {"", "empty", "non_json", "json_array", "text"};
  bool known = false;
  for (const char* body : kBodies) known = known || fault->body == body;
  if (!known) {
    *error = "body must be one of empty, non_json, json_array, text";
    return false;
  }
  return true;
}

bool AnswerWithFault(const Fault& fault, httplib::Response& res) {
  if (fault.drop) {
    // Headers go out, then the body provider gives up: the peer sees the
    // connection close before a complete answer.
    res.status = 200;
    res.set_chunked_content_provider("application/json",
                                     [](size_t, httplib::DataSink&) { return false; });
    return true;
  }
  // With neither status nor body set there is nothing to write, and false reports that; delay_ms
  // is not applied in this function.
  if (fault.status == 0 && fault.body.empty()) return false;
  // A body without a status answers 200; a status without a body falls to the last branch, e.g.
  // 503 sends reason as text/plain, or "fault" when reason is empty.
  res.status = fault.status ? fault.status : 200;
  if (!fault.reason.empty()) res.reason = fault.reason;
  if (fault.body == "empty") {
    res.set_content("", "application/json");
  } else if (fault.body == "json_array") {
    res.set_content("[{\"errcode\":\"200\"}]", "application/json");
  } else if (fault.body == "non_json") {
    res.set_content(
        fault.text.empty() ? "<html><body><h1>502 Bad Gateway</h1></body></html>" : fault.text,
        "text/html; charset=utf-8");
  } else if (fault.body == "text") {
    res.set_content(fault.text, "text/plain; charset=utf-8");
  } else {
    res.set_content(fault.reason.empty() ? "fault" : fault.reason, "text/plain; charset=utf-8");
  }
  return true;
}

void HandleSimControl(SimControls& controls, Model& model, const std::string& sub,
                      const httplib::Request& req, httplib::Response& res) {
  // The peer address is checked before anything else, so no control, not even health, answers
  // another host.
  if (!IsLoopbackPeer(req.remote_addr)) {
    WriteJson(res, {{"error", "test controls answer loopback peers only"}}, 403);
    return;
  }
  if (sub == "health") return WriteJson(res, {{"ok", true}});
  // Only health, state and a GET of journal accept any method; everything below needs POST, so a
  // POST to journal ends as an unknown control.
  if (sub == "journal" && req.method == "GET") return WriteJson(res, controls.Journal());
  if (sub == "state") return WriteJson(res, model.ToJson());
  if (req.method != "POST") return WriteJson(res, {{"error", "use POST"}}, 405);
  if (sub == "journal/clear") {
    controls.ClearJournal();
    return WriteJson(res, {{"ok", true}});
  }
  if (sub == "faults/clear") {
    controls.ClearFaults();
    return WriteJson(res, {{"ok", true}});
  }
  if (sub == "reset") {
    model.Reset();
    return WriteJson(res, {{"ok", true}});
  }
  // Parsing without exceptions turns a malformed body into a discarded value, which then fails the
  // object checks below and gets a 400.
  Json body = Json::parse(req.body, nullptr, false);
  if (sub == "fault") {
    std::string prefix, error;
    Fault fault;
    if (!ParseFault(body, &prefix, &fault, &error)) return WriteJson(res, {{"error", error}}, 400);
    controls.SetFault(prefix, fault);
    return WriteJson(res, {{"ok", true}});
  }
  if (sub == "connect") {
    if (!body.is_object() || !body.contains("vkey") || !body["vkey"].is_string())
      return WriteJson(res, {{"error", "connect needs {\"vkey\": ..., \"connected\": bool}"}}, 400);
    Outcome outcome =
        model.SetConnected(body["vkey"].get<std::string>(), body.value("connected", true));
    return WriteJson(res, Envelope(outcome), outcome.ok() ? 200 : 404);
  }
  WriteJson(res, {{"error", "unknown test control"}}, 404);
}

}  // namespace cloudsim
