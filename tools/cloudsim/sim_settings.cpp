/*
 * Parses a TOML file and copies six string keys into SimSettings. A parse error returns false with
 * a message that names the path.
 */
#include "sim_settings.h"

#include <toml++/toml.h>

namespace cloudsim {

bool LoadSimSettings(const std::string& path, SimSettings* out, std::string* error) {
  toml::table table;
  try {
    table = toml::parse_file(path);
  } catch (const toml::parse_error& e) {
    *error = "cannot read settings file " + path + ": " + std::string(e.description());
    return false;
  }
  // A key that is missing or is not a string leaves its field untouched, so the struct's defaults
  // or earlier values stand.
  auto read = [&](const char* key, std::string* field) {
    if (auto value = table[key].value<std::string>()) *field = *value;
  };
  read("oauth_client_id", &out->oauth_client_id);
  read("accesskey_id", &out->accesskey_id);
  read("accesskey_secret", &out->accesskey_secret);
  read("work_projectid", &out->work_projectid);
  read("default_tunnel_domain", &out->default_tunnel_domain);
  read("default_analysis_domain", &out->default_analysis_domain);
  return true;
}

}  // namespace cloudsim
