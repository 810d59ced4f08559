#include "sim_server.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "reply.h"
#include "utils/webs/http_server.h"

namespace cloudsim {
namespace {

constexpr size_t kMaxBody = 1 << 20;

struct Group {
  const char* prefix;
  void (*handler)(Context&, const std::string&, const httplib::Request&, httplib::Response&);
};

const Group kGroups[] = {
    {"/account/", HandleAccount},
    {"/api/", HandleApi},
    {"/pay/", HandlePay},
    {"/site/", HandleSite},
};

}  // namespace

SimServer::SimServer(Context ctx) : ctx_(std::move(ctx)) {
  // One thread per connection, as the console itself serves: requests held
  // up by a delay fault never hold up the others, however many there are.
  server_.new_task_queue = [] { return webs::NewThreadPerTaskQueue().release(); };
  server_.set_payload_max_length(kMaxBody);
  // The journal and the faults act in the handler, after httplib has read
  // the body, so that the journal holds what was really sent.
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    if (req.path.rfind("/_sim/", 0) != 0) {
      ctx_.controls->Record(req);
      if (auto fault = ctx_.controls->FaultFor(req.path)) {
        if (fault->delay_ms > 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
        }
        if (AnswerWithFault(*fault, res)) return;
      }
    }
    dispatch(req, res);
  };
  server_.Get(".*", handler);
  server_.Post(".*", handler);
  server_.Put(".*", handler);
  server_.Patch(".*", handler);
  server_.Delete(".*", handler);
  server_.Options(".*", handler);
  // One line per request: method, path (without the query, which may carry
  // session values) and status.
  server_.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    std::printf("%s %s %d\n", req.method.c_str(), req.path.c_str(), res.status);
    std::fflush(stdout);
  });
}

void SimServer::dispatch(const httplib::Request& req, httplib::Response& res) {
  try {
    if (req.path.rfind("/_sim/", 0) == 0) {
      HandleSimControl(*ctx_.controls, *ctx_.model, req.path.substr(6), req, res);
      return;
    }
    for (const auto& group : kGroups) {
      std::string prefix = group.prefix;
      if (req.path.rfind(prefix, 0) == 0) {
        group.handler(ctx_, req.path.substr(prefix.size()), req, res);
        return;
      }
    }
    if (req.path == "/") {
      WriteHtml(res, HtmlPage("Velmora",
                              "<div class=\"card\"><h1>Velmora</h1>"
                              "<p>云端内网穿透服务。</p></div>"));
      return;
    }
    WriteJson(res, {{"errcode", "404"}, {"errmsg", "接口不存在"}}, 404);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "handler failed for %s: %s\n", req.path.c_str(), e.what());
    WriteJson(res, {{"errcode", "500"}, {"errmsg", "服务器内部错误"}}, 200);
  }
}

bool SimServer::Bind(const std::string& host, int port, std::string* error) {
  if (!server_.bind_to_port(host.c_str(), port)) {
    *error = "cannot listen on " + host + ":" + std::to_string(port);
    return false;
  }
  return true;
}

void SimServer::Serve() {
  server_.listen_after_bind();
}

void SimServer::Stop() {
  server_.stop();
}

}  // namespace cloudsim
