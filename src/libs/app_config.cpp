/*
 * Holds the configuration map, the main-API port, the file cache and the service object as
 * function-local statics. Each is created on first use, so the order of global initialisation does
 * not matter.
 */
#include "libs/app_config.h"

#include <vector>

namespace libs {
namespace {

std::unique_ptr<cache::Cache>& appCacheSlot() {
  static std::unique_ptr<cache::Cache> slot;
  return slot;
}

std::unique_ptr<utils::SvcService>& appSvcSlot() {
  static std::unique_ptr<utils::SvcService> slot;
  return slot;
}

}  // namespace

EappMainStruct& AppEappMain() {
  static EappMainStruct instance;
  return instance;
}

std::map<std::string, std::string>& AppConfig() {
  static std::map<std::string, std::string> config;
  return config;
}

std::string AppConfigValue(const std::string& key) {
  const auto& config = AppConfig();
  auto it = config.find(key);
  return it == config.end() ? std::string() : it->second;
}

cache::Cache& AppCache() {
  auto& slot = appCacheSlot();
  // Created lazily over "app-runtime-path"; if that key is still unset, the directory is "".
  if (!slot) slot = std::make_unique<cache::Cache>(AppConfigValue("app-runtime-path"), ".dat");
  return *slot;
}

void ResetAppCache(const std::string& data_path) {
  // A replaced cache stays alive: a user may still hold a reference to it.
  static std::vector<std::unique_ptr<cache::Cache>> retired;
  // The old cache is moved into retired rather than destroyed, so it lives until the process ends.
  if (appCacheSlot()) retired.push_back(std::move(appCacheSlot()));
  appCacheSlot() = std::make_unique<cache::Cache>(data_path, ".dat");
}

utils::SvcService* AppSvcService() {
  return appSvcSlot().get();
}

void SetAppSvcService(std::unique_ptr<utils::SvcService> service) {
  // Storing a new service destroys the one held before.
  appSvcSlot() = std::move(service);
}

}  // namespace libs
