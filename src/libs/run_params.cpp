/*
 * Turns the command-line words that contain "=" into a key/value map.
 */
#include "libs/run_params.h"

#include "utils/paths.h"

namespace libs {

maps::SyncMaps getParseRunPara(const std::vector<std::string>& words) {
  maps::SyncMaps params;
  for (const auto& word : words) {
    size_t first = word.find('=');
    if (first == std::string::npos) continue;
    std::string key = word.substr(0, first);
    size_t dash = key.find('-');
    // Only the first "-" is removed, so "--config=x" stores the key "-config".
    if (dash != std::string::npos) key.erase(dash, 1);
    size_t second = word.find('=', first + 1);
    std::string value =
        word.substr(first + 1, second == std::string::npos ? second : second - first - 1);
    for (char& c : value) {
      if (c == '\\') c = '/';
    }
    params.Set(key, value);
  }
  return params;
}

maps::SyncMaps getParseRunPara() {
  return getParseRunPara(utils::CommandLine());
}

}  // namespace libs
