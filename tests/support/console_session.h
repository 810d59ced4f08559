// Ties a test console to a test stand-in: the settings that point the
// console at the stand-in, and a sign-in through the console's own pages
// that yields the browser session cookie.
#pragma once

#include <map>
#include <string>

#include "support/cloudsim_process.h"

namespace testenv {

// Settings for a console that talks only to `sim`, with the same access key.
std::map<std::string, std::string> ConsoleSettingsFor(const CloudsimProcess& sim);

// Signs in through the console at `port` the way login.html does (POST the
// name and password, then follow the "/auth" address it answers) and returns
// the cookie pair "velmora_session=..." for later requests; "" with *error
// on failure.
std::string SignInConsole(int port, const std::string& username, const std::string& password,
                          std::string* error);

}  // namespace testenv
