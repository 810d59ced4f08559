/*
 * Serves a handler over webs::HttpServer on a system-chosen loopback port from a background
 * thread, and stops and joins that thread on destruction.
 */
#include "support/local_http_server.h"

#include <stdexcept>

namespace testenv {

LocalHttpServer::LocalHttpServer(webs::HandlerFunc handler) : server_(std::move(handler)) {
  const std::string err = server_.Listen("127.0.0.1:0");
  if (!err.empty()) throw std::runtime_error(err);
  serving_ = std::thread([this] { server_.Serve(); });
}

LocalHttpServer::~LocalHttpServer() {
  server_.Stop();
  serving_.join();
}

}  // namespace testenv
