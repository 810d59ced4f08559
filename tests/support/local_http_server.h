// A handler served over HTTP on a free loopback port for the length of a
// test, through the console's own transport (webs::HttpServer).
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "utils/webs/http_server.h"

namespace testenv {

class LocalHttpServer {
 public:
  // Listens on 127.0.0.1 with a port the system picks, and serves on a thread.
  explicit LocalHttpServer(webs::HandlerFunc handler);
  // Stops serving and waits for the serving thread.
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  int port() const { return server_.Port(); }
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port()); }

 private:
  webs::HttpServer server_;
  std::thread serving_;
};

}  // namespace testenv
