// The process-wide start-up configuration and the globals that carry it.
//
// AppConfig keys (set by AppInts in this order, then run parameters merged):
//   "app-run-path"        the run path, ending in "/"
//   "app-runtime-path"    run path + "runtime" (no trailing "/")
//   "app-log-path"        <run path>runtime/VelmoraWebUI.log
//   "app-edition-version" "1.0"
//   "app-edition-buildno" "0.17"
//   "app-run-filename"    the program's first command-line word, "\" made "/"
//
// Thread-safety: everything here is written during start-up, before any other
// thread starts, and read without locks afterwards.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "utils/cache/cache.h"
#include "utils/svc_service.h"

namespace libs {

// AppEappMain: the port of the local main-program API.
struct EappMainStruct {
  std::string WebMaiPort;
};
EappMainStruct& AppEappMain();

std::map<std::string, std::string>& AppConfig();
// The value under key, or "" when the key is absent.
std::string AppConfigValue(const std::string& key);

// The file cache over "app-runtime-path". Made by AppInts; before that (or in
// tests) ResetAppCache places it over any directory; references to an
// earlier cache stay valid.
cache::Cache& AppCache();
void ResetAppCache(const std::string& data_path);

// The program's own service object; null until main stores it.
utils::SvcService* AppSvcService();
void SetAppSvcService(std::unique_ptr<utils::SvcService> service);

}  // namespace libs
