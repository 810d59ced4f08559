// velmora-cloudsim: a stand-in for the vendor's account, cloud API, payment
// and web servers, for the demo, the tests and the benchmarks.
//
//   velmora-cloudsim [--listen 127.0.0.1:19780] [--config FILE] [--state FILE]
//                    [--ticket-lifetime SECONDS]
#include <pthread.h>
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "model.h"
#include "pay_signature.h"
#include "sim_server.h"
#include "sim_settings.h"
#include "state_store.h"

namespace {

// Command-line settings; the defaults apply to any option not given, and ticket_lifetime is in
// seconds.
struct Args {
  std::string host = "127.0.0.1";
  int port = 19780;
  std::string config;
  std::string state;
  int64_t ticket_lifetime = 7200;
};

int usage(const char* why) {
  std::fprintf(stderr,
               "velmora-cloudsim: %s\nusage: velmora-cloudsim [--listen HOST:PORT] "
               "[--config FILE] [--state FILE] [--ticket-lifetime SECONDS]\n",
               why);
  return 1;
}

// Only 1 to 9 plain digits pass, so std::stoll cannot overflow and signs or spaces are refused;
// *out is written even when the value then falls outside [low, high] and false is returned.
bool parseNumber(const std::string& text, int64_t low, int64_t high, int64_t* out) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *out = std::stoll(text);
  return *out >= low && *out <= high;
}

// A value follows '=' in the same argument (split at the first '=') or is the next argument, so
// "--state=a" equals "--state a"; a repeated option overrides the earlier one.
bool parseArgs(int argc, char** argv, Args* args, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    std::string value;
    size_t eq = name.find('=');
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      *error = "missing value for " + name;
      return false;
    }
    if (name == "--listen") {
      size_t colon = value.rfind(':');
      int64_t port = 0;
      if (colon == std::string::npos || !parseNumber(value.substr(colon + 1), 1, 65535, &port)) {
        *error = "--listen needs HOST:PORT";
        return false;
      }
      args->host = value.substr(0, colon);
      args->port = static_cast<int>(port);
    } else if (name == "--config") {
      args->config = value;
    } else if (name == "--state") {
      args->state = value;
    } else if (name == "--ticket-lifetime") {
      if (!parseNumber(value, 1, 30 * 86400, &args->ticket_lifetime)) {
        *error = "--ticket-lifetime needs 1 to 2592000 seconds";
        return false;
      }
    } else {
      *error = "unknown option " + name;
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  std::string error;
  // Argument, config and state errors exit with status 1; a bind failure exits 2.
  if (!parseArgs(argc, argv, &args, &error)) return usage(error.c_str());

  cloudsim::SimSettings settings;
  if (!args.config.empty() && !cloudsim::LoadSimSettings(args.config, &settings, &error)) {
    std::fprintf(stderr, "velmora-cloudsim: %s\n", error.c_str());
    return 1;
  }
  // A wildcard listen address is not usable in links, so links use loopback instead.
  std::string host_for_links = args.host == "0.0.0.0" ? "127.0.0.1" : args.host;
  cloudsim::Model::Options options;
  options.client_id = settings.oauth_client_id;
  options.ticket_lifetime = args.ticket_lifetime;
  options.work_projectid = settings.work_projectid;
  options.public_base = "http://" + host_for_links + ":" + std::to_string(args.port) + "/";
  cloudsim::Model model(options);

  if (!args.state.empty()) {
    cloudsim::Json state;
    // A false return with an empty error is passed over and the seed stays; a reported error or a
    // rejected state stops start-up.
    if (cloudsim::LoadStateFile(args.state, &state, &error)) {
      if (!model.FromJson(state, &error)) {
        std::fprintf(stderr, "velmora-cloudsim: %s\n", error.c_str());
        return 1;
      }
    } else if (!error.empty()) {
      std::fprintf(stderr, "velmora-cloudsim: %s\n", error.c_str());
      return 1;
    }
    std::string path = args.state;
    // Installed only after loading, so reading the file does not rewrite it; each later change
    // saves the whole state, and a failed save is only printed.
    model.SetChangeListener([path](const cloudsim::Json& state) {
      std::string save_error;
      if (!cloudsim::SaveStateFile(path, state, &save_error))
        std::fprintf(stderr, "velmora-cloudsim: %s\n", save_error.c_str());
    });
  }

  cloudsim::SimControls controls;
  cloudsim::PaySignature signature(settings.oauth_client_id, settings.accesskey_id,
                                   settings.accesskey_secret);
  cloudsim::Context ctx;
  ctx.settings = settings;
  ctx.public_base = options.public_base;
  ctx.model = &model;
  ctx.controls = &controls;
  ctx.signature = &signature;
  cloudsim::SimServer server(ctx);
  if (!server.Bind(args.host, args.port, &error)) {
    std::fprintf(stderr, "velmora-cloudsim: %s\n", error.c_str());
    return 2;
  }
  // SIGINT and SIGTERM are taken by one waiting thread (every other thread
  // inherits the blocked mask), which stops the server in ordinary context.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // The mask must be in place before the waiter is created; a stop signal arriving earlier still
  // gets its default action.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // server and stop_signals are captured by reference; both live until main returns after Serve.
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    server.Stop();
  });
  waiter.detach();
  // Printed and flushed only after Bind succeeded, so a reader of stdout can take the line as the
  // port being ready; Serve then blocks until Stop.
  std::printf("velmora-cloudsim listening on %s:%d\n", args.host.c_str(), args.port);
  std::fflush(stdout);
  server.Serve();
  return 0;
}
