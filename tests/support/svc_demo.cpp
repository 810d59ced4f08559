/*
 * A small service program for tests, chosen when the executable's file name is kSvcDemoName.
 * SvcDemoMain takes the first word as the verb and the -svc-* words as parameters. It builds a
 * SvcService whose run callback exits, throws or logs as -svc-exit and -svc-panic ask, then
 * installs, uninstalls, controls, reports status or runs the service.
 */
#include "support/svc_demo.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "utils/log.h"
#include "utils/svc_platform.h"
#include "utils/svc_service.h"

namespace testenv {

namespace {

bool isVerb(const std::string& w) {
  return w == "install" || w == "uninstall" || w == "start" || w == "stop" || w == "restart";
}

// "-svc-name=x" gives the key "svc-name" and the value "x". Words without '=' are skipped, and a
// later duplicate wins.
std::map<std::string, std::string> params(const std::vector<std::string>& words) {
  std::map<std::string, std::string> out;
  for (const auto& w : words) {
    if (!w.starts_with("-svc-")) continue;
    size_t eq = w.find('=');
    if (eq == std::string::npos) continue;
    out[w.substr(1, eq - 1)] = w.substr(eq + 1);
  }
  return out;
}

}  // namespace

bool IsSvcDemo() {
  return std::filesystem::path(utils::SvcExecutablePath()).filename() == kSvcDemoName;
}

int SvcDemoMain(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  std::vector<std::string> kept;
  for (const auto& w : words) {
    // The words kept here, without any verbs, become the service's arguments.
    if (!isVerb(w)) kept.push_back(w);
  }
  auto p = params(words);
  std::string name = p.count("svc-name") ? p["svc-name"] : kSvcDemoDefaultName;
  // Only the first word can be the verb.
  std::string verb = words.empty() ? "" : words[0];

  // The map is captured by value, so the callback owns its own copy. For -svc-exit the log is
  // flushed first, because _exit runs no destructors or atexit handlers.
  auto run = [p] {
    if (p.count("svc-exit")) {
      utils::LogFlush();
      _exit(std::atoi(p.at("svc-exit").c_str()));
    }
    if (p.count("svc-panic")) throw std::runtime_error("demo failure");
    utils::LogInfo("demo run function called");
  };
  auto stop = [] { utils::LogInfo("demo stop function called"); };

  // Only a run that is neither a verb nor status logs to a file; name "demo" logs to <executable
  // dir>/demo.log.
  if (!isVerb(verb) && verb != "status") {
    std::string dir = std::filesystem::path(utils::SvcExecutablePath()).parent_path();
    utils::LogToFile(dir + "/" + name + ".log");
  }
  auto service = utils::SvcService::NewSvcService(name, "Velmora Demo Service",
                                                  "demo service for tests", kept, run, stop);
  if (verb == "install")
    service->Install();
  else if (verb == "uninstall")
    service->Uninstall();
  else if (isVerb(verb))
    service->Controls(verb);
  else if (verb == "status") {
    std::string error;
    int code = service->Status(&error);
    // Prints one line, e.g. "status=0 error=", for a test to read.
    std::printf("status=%d error=%s\n", code, error.c_str());
  } else {
    service->Run();
  }
  utils::LogFlush();
  std::fflush(stdout);
  return 0;
}

}  // namespace testenv
