// The console's entry point: the two port options, start-up, the service
// verbs and the run and stop functions handed to the service wrapper.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "httpweb/site_config.h"
#include "httpweb/site_init.h"
#include "libs/app_config.h"
#include "libs/app_init.h"
#include "libs/command_line.h"
#include "libs/settings.h"
#include "utils/log.h"
#include "utils/paths.h"
#include "utils/svc_service.h"

namespace {

// Runs on the service wrapper's run task: the site settings and the web
// server, then the guarded AppRun.
void runConsole() {
  httpweb::IntiSiteConfig();
  libs::AppRun();
}

void stopConsole() {
  utils::LogInfo("服务已停止");
}

int finish(int status) {
  utils::LogFlush();
  return status;
}

// Carries out a service verb; false when the word is not one.
bool runVerb(const std::string& verb, utils::SvcService* service) {
  if (verb == "install") {
    service->Install();
  } else if (verb == "uninstall") {
    service->Uninstall();
  } else if (verb == "start" || verb == "stop" || verb == "restart") {
    service->Controls(verb);
  } else if (verb == "reload") {
    utils::LogError("暂不支持重新加载");
  } else if (verb == "update") {
    utils::LogInfo("暂不支持在线更新");
  } else {
    return false;
  }
  return true;
}

int consoleMain(int argc, char** argv) {
  std::vector<std::string> words(argv, argv + argc);
  utils::SetCommandLine(words);

  libs::CommandLineOptions options;
  int status = libs::ParseCommandLine(words, &options);
  if (status >= 0) return status;

  libs::AppEappMain().WebMaiPort = options.main_port;
  httpweb::AppWebUIMain().WebPort = options.web_port;
  if (options.web_port.empty()) {
    utils::LogError("侦听API服务器端口不能为空");
    return finish(1);
  }
  if (options.main_port.empty()) {
    utils::LogError("主进程API服务器端口不能为空");
    return finish(1);
  }

  libs::AppInts();

  const bool is_verb = options.first_arg == "install" || options.first_arg == "uninstall" ||
                       options.first_arg == "start" || options.first_arg == "stop" ||
                       options.first_arg == "restart" || options.first_arg == "reload" ||
                       options.first_arg == "update";
  if (!is_verb) {
    // The deployment settings are needed by the running console only; a bad
    // file stops it before anything listens.
    std::string error, source;
    if (!libs::LoadAppSettings(&error, &source)) {
      utils::LogError(error);
      fprintf(stderr, "%s\n", error.c_str());
      return finish(1);
    }
    utils::LogInfo("[settings] ", source.empty() ? "built-in defaults" : source);
  }

  libs::SetAppSvcService(utils::SvcService::NewSvcService(
      "VelmoraWebUI", "Pelto Corvane WebUI Server", "VelmoraWEBUI管理服务", options.service_args,
      runConsole, stopConsole));
  utils::SvcService* service = libs::AppSvcService();
  if (runVerb(options.first_arg, service)) return finish(0);
  service->Run();
  return finish(0);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return consoleMain(argc, argv);
  } catch (const std::exception& e) {
    utils::LogError("start-up failed:", e.what());
  } catch (...) {
    utils::LogError("start-up failed:", "unknown failure");
  }
  return finish(1);
}
