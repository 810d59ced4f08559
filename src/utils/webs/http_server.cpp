#include "utils/webs/http_server.h"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "utils/log.h"
#include "utils/webs/content_type.h"
#include "utils/webs/serve_mux.h"

namespace webs {

namespace {

constexpr time_t kRequestReadTimeoutSeconds = 60;

class ThreadPerTaskQueue : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard<std::mutex> hold(state_->mu);
      ++state_->active;
    }
    try {
      // The thread keeps the shared state alive, so it never touches the
      // queue object, which httplib deletes after shutdown.
      std::thread([state = state_, fn = std::move(fn)]() mutable {
        fn();
        fn = nullptr;  // close the connection's resources before reporting done
        std::lock_guard<std::mutex> hold(state->mu);
        if (--state->active == 0) state->idle.notify_all();
      }).detach();
    } catch (const std::system_error& e) {
      // No thread to spare: serve the connection on the accepting thread
      // rather than dropping it.
      utils::LogError("http: cannot start a connection thread:", e.what());
      fn();
      std::lock_guard<std::mutex> hold(state_->mu);
      if (--state_->active == 0) state_->idle.notify_all();
    }
  }

  void shutdown() override {
    std::unique_lock<std::mutex> hold(state_->mu);
    state_->idle.wait(hold, [&] { return state_->active == 0; });
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable idle;
    size_t active = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// httplib listens with a backlog of 5: a burst of browser connections then
// waits for SYN retries. Listening again on the bound socket widens the queue.
void widenBacklog(socket_t fd) {
  if (fd >= 0) listen(fd, SOMAXCONN);
}

// Without a Content-Type, a response with a body gets the sniffed one.
void fillContentType(Response& res) {
  if (!res.body.empty() && !res.has_header("Content-Type")) {
    res.set_header("Content-Type", DetectContentType(res.body));
  }
}

}  // namespace

std::unique_ptr<httplib::TaskQueue> NewThreadPerTaskQueue() {
  return std::make_unique<ThreadPerTaskQueue>();
}

struct HttpServer::Impl {
  httplib::Server server;
  HandlerFunc handler;
  std::string addr;
  std::atomic<int> port{0};
  socket_t listen_fd = -1;  // the socket httplib opened, seen through its options hook

  // httplib's stop() does nothing before its serving loop has begun, so Stop
  // waits for that moment (or for serving to have ended).
  std::mutex mu;
  bool stop_requested = false;  // guarded by mu
  bool serving = false;         // guarded by mu
  std::atomic<bool> serve_ended{false};
};

HttpServer::HttpServer(HandlerFunc handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->server.new_task_queue = [] { return NewThreadPerTaskQueue().release(); };
  // A client gets a minute to send its request: generous for slow links, yet
  // a stalled client does not hold its thread for ever.
  impl_->server.set_read_timeout(kRequestReadTimeoutSeconds, 0);
  // Replies go out as a head and a body write; without TCP_NODELAY the second
  // one waits for the client's delayed ACK (about 40 ms on Linux).
  impl_->server.set_tcp_nodelay(true);
  // Plain SO_REUSEADDR: httplib's default also sets SO_REUSEPORT, which would
  // let a second console bind a port that is already in use.
  impl_->server.set_socket_options([impl = impl_.get()](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    impl->listen_fd = sock;
  });

  auto dispatch = [impl = impl_.get()](const Request& req, Response& res) {
    // httplib would cut every response to the request's byte ranges; only the
    // file server honours ranges, and it does so itself. The request object
    // is httplib's own non-const local, so clearing its parsed ranges is safe.
    const_cast<Request&>(req).ranges.clear();
    try {
      impl->handler(req, res);
    } catch (const std::exception& e) {
      utils::LogError("http: panic serving %s: %s", req.remote_addr, e.what());
      res = Response();
      res.status = 500;
    } catch (...) {
      utils::LogError("http: panic serving %s: unknown error", req.remote_addr);
      res = Response();
      res.status = 500;
    }
    fillContentType(res);
  };
  const std::string any = ".*";
  impl_->server.Get(any, dispatch);
  impl_->server.Post(any, dispatch);
  impl_->server.Put(any, dispatch);
  impl_->server.Patch(any, dispatch);
  impl_->server.Delete(any, dispatch);
  impl_->server.Options(any, dispatch);
}

HttpServer::~HttpServer() = default;

std::string HttpServer::Listen(const std::string& addr) {
  impl_->addr = addr;
  const size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return "listen tcp " + addr + ": missing port in address";
  std::string host = addr.substr(0, colon);
  const std::string port_text = addr.substr(colon + 1);
  int port = 0;
  if (port_text.empty() || port_text.size() > 5 ||
      port_text.find_first_not_of("0123456789") != std::string::npos ||
      (port = std::stoi(port_text)) > 65535) {
    return "listen tcp: address " + port_text + ": invalid port";
  }
  if (host.empty()) host = "0.0.0.0";
  errno = 0;
  if (port == 0) {
    const int bound = impl_->server.bind_to_any_port(host);
    if (bound > 0) {
      impl_->port = bound;
      widenBacklog(impl_->listen_fd);
      return "";
    }
  } else if (impl_->server.bind_to_port(host, port)) {
    impl_->port = port;
    widenBacklog(impl_->listen_fd);
    return "";
  }
  const int err = errno;
  return "listen tcp " + addr + ": bind: " + (err ? std::strerror(err) : "cannot open the address");
}

int HttpServer::Port() const {
  return impl_->port;
}

std::string HttpServer::Serve() {
  if (impl_->port == 0) return "http: Serve called before a successful Listen";
  {
    std::lock_guard<std::mutex> hold(impl_->mu);
    if (impl_->stop_requested) return "";
    impl_->serving = true;
  }
  const bool stopped = impl_->server.listen_after_bind();
  impl_->serve_ended = true;
  if (stopped) return "";
  return "http: serving " + impl_->addr + " ended with an error";
}

void HttpServer::Stop() {
  bool serving = false;
  {
    std::lock_guard<std::mutex> hold(impl_->mu);
    impl_->stop_requested = true;
    serving = impl_->serving;
  }
  if (serving) {
    while (!impl_->server.is_running() && !impl_->serve_ended) std::this_thread::yield();
  }
  impl_->server.stop();
}

}  // namespace webs
