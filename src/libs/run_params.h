// Run parameters: every command-line word of the form key=value (the program
// name included). The key loses its first "-" wherever it stands (-k gives k,
// --k gives -k, a-b gives ab); the value is the text between the first and the
// second "=", with every "\" made "/". A later word replaces an earlier one.
#pragma once

#include <string>
#include <vector>

#include "utils/maps/sync_maps.h"

namespace libs {

maps::SyncMaps getParseRunPara();  // over utils::CommandLine()
maps::SyncMaps getParseRunPara(const std::vector<std::string>& words);

}  // namespace libs
