// Start-up: AppInts builds AppConfig, creates the runtime directory, sets up
// logging and AppCache and logs the start-up listing; AppRun is the guarded
// body the run function calls after the site set-up.
#pragma once

#include <string>

namespace libs {

void AppInts();
void AppRun();

// The text logged for an AppConfig value: "***" for keys that name a secret
// ("secret", "password", "ticket", "vkey", in any case), else the value itself.
std::string ConfigListingValue(const std::string& key, const std::string& value);

}  // namespace libs
