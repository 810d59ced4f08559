// The few deployment settings the stand-in shares with the console: it reads
// the same settings file, so that both agree on the OAuth client id, the
// access key and the work-order project.
#pragma once

#include <string>

namespace cloudsim {

struct SimSettings {
  std::string oauth_client_id = "100000000000000001";
  std::string accesskey_id;
  std::string accesskey_secret;  // never printed
  std::string work_projectid;
  std::string default_tunnel_domain = "velmora.example";
  std::string default_analysis_domain = "cname.velmora.example";
};

// Reads the flat key = "value" TOML file at `path`. Keys the stand-in does not
// use are ignored (the console checks them). Returns false with *error set
// when the file cannot be read or parsed.
bool LoadSimSettings(const std::string& path, SimSettings* out, std::string* error);

}  // namespace cloudsim
