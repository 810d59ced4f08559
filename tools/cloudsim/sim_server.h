// The stand-in's HTTP server: one port serving the account server under
// /account/, the cloud API under /api/, the payment server under /pay/, the
// product web site under /site/ and the test controls under /_sim/.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>

#include "model.h"
#include "pay_signature.h"
#include "sim_controls.h"
#include "sim_settings.h"

namespace cloudsim {

// What every route group shares. Constant after start-up apart from the
// objects that guard themselves (model, controls, signature checker).
struct Context {
  SimSettings settings;
  std::string public_base;  // "http://127.0.0.1:19780/"
  Model* model = nullptr;
  SimControls* controls = nullptr;
  PaySignature* signature = nullptr;
};

// The route groups; `sub` is the path after the group's prefix.
void HandleAccount(Context& ctx, const std::string& sub, const httplib::Request& req,
                   httplib::Response& res);
void HandleApi(Context& ctx, const std::string& sub, const httplib::Request& req,
               httplib::Response& res);
void HandlePay(Context& ctx, const std::string& sub, const httplib::Request& req,
               httplib::Response& res);
void HandleSite(Context& ctx, const std::string& sub, const httplib::Request& req,
                httplib::Response& res);

class SimServer {
 public:
  explicit SimServer(Context ctx);
  // Binds the listening socket; false with *error when that fails.
  bool Bind(const std::string& host, int port, std::string* error);
  // Serves until Stop() is called (from any thread).
  void Serve();
  void Stop();

 private:
  void dispatch(const httplib::Request& req, httplib::Response& res);

  Context ctx_;
  httplib::Server server_;
};

}  // namespace cloudsim
