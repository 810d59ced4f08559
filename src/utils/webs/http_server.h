// The HTTP transport under the mux: cpp-httplib serving one handler for every
// method, each connection on a thread of its own (so a request waiting on a
// slow cloud never holds up another), keep-alive on, a minute to read each
// request. Byte ranges are left to the handlers (only the file server honours
// them); a response with a body and no Content-Type gets the sniffed type.
//
// Thread-safety: Listen and Serve are called from one thread; Stop and Port
// may be called from any thread. The handler runs concurrently.
#pragma once

#include <memory>
#include <string>

#include "utils/webs/http_types.h"

namespace webs {

class HttpServer {
 public:
  explicit HttpServer(HandlerFunc handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Opens the listening socket on `addr` ("host:port"; port 0 picks a free
  // one). Returns "" or the error, in the form
  // "listen tcp 0.0.0.0:19779: bind: Address already in use".
  std::string Listen(const std::string& addr);
  // The bound port (0 before Listen succeeds).
  int Port() const;
  // Serves until Stop. Returns "" when stopped, else why serving ended.
  std::string Serve();
  // Closes the listening socket; Serve returns once the open connections end.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs every task it is given on a new detached thread; shutdown waits until
// all of them have finished. Exposed for tests.
std::unique_ptr<httplib::TaskQueue> NewThreadPerTaskQueue();

}  // namespace webs
