/*
 * Assembles the config reply: asks the core binary for its version, looks up the newest published
 * edition and reads the host's memory and disk figures, wrapping all of it under errcode "200".
 */
#include "httpweb/config_handler.h"

#include "httpweb/json_reply.h"
#include "libs/app_config.h"
#include "libs/core_version.h"
#include "libs/edition.h"
#include "utils/host_probes.h"

namespace httpweb {
namespace {

constexpr char kFallbackCoreVersion[] = "0.1.1";

utils::Json orNull(const std::optional<utils::Json>& value) {
  // A probe that returns nothing is sent as JSON null.
  return value ? *value : utils::Json(nullptr);
}

}  // namespace

void apiGetConfigHandle(const webs::Request&, webs::Response& res) {
  httpSetHeader(res);
  // Joined with no separator added, so the configured run path is expected to end in one.
  std::string core_path = libs::AppConfigValue("app-run-path") + "corvane";
  std::string ignored;
  std::string core_version = libs::GetCorvaneCoreVersion(core_path, {"-version"}, &ignored);
  std::string edition = libs::GetNewEditionString("PeltoVpc");

  utils::Json data = {
      {"local_version", libs::LocalVersion()},
      {"local_corvane_version", core_version.empty() ? kFallbackCoreVersion : core_version},
      {"online_version", libs::OnlineVersion(edition)},
      {"sys_mem_info", orNull(utils::GetSysMemInfo())},
      {"sys_disk_info", orNull(utils::GetSysDiskInfo())},
  };
  resRequests(res, utils::Json{{"errcode", "200"}, {"errmsg", "ok"}, {"data", std::move(data)}});
}

}  // namespace httpweb
