/*
 * Holds the shared site map as one JSON object behind a reader/writer lock. Reads copy values out
 * under a shared hold, and every write takes the lock exclusively. The callback forms run the
 * caller's code while the lock is held. Afterwards they put back an empty object if the callback
 * left the map as another type.
 */
#include "httpweb/site_config.h"

#include <mutex>

namespace httpweb {

void SiteConfig::Reset() {
  std::unique_lock hold(lock_);
  map_ = utils::Json::object();
}

utils::Json SiteConfig::Get(const std::string& key) const {
  std::shared_lock hold(lock_);
  auto it = map_.find(key);
  // The value is copied out, so the caller keeps no reference into the map once the lock is
  // released.
  return it == map_.end() ? utils::Json() : *it;
}

std::string SiteConfig::GetText(const std::string& key) const {
  return utils::GetInterfaceToString(Get(key));
}

std::vector<std::string> SiteConfig::GetTexts(std::initializer_list<std::string> keys) const {
  std::vector<utils::Json> values;
  values.reserve(keys.size());
  {
    std::shared_lock hold(lock_);
    for (const auto& key : keys) {
      auto it = map_.find(key);
      values.push_back(it == map_.end() ? utils::Json() : *it);
    }
  }
  // The text conversion runs after the hold ends, so the shared lock covers only the lookups.
  std::vector<std::string> texts;
  texts.reserve(values.size());
  for (const auto& v : values) texts.push_back(utils::GetInterfaceToString(v));
  return texts;
}

void SiteConfig::Set(const std::string& key, utils::Json value) {
  std::unique_lock hold(lock_);
  map_[key] = std::move(value);
}

void SiteConfig::SetMany(std::initializer_list<std::pair<std::string, utils::Json>> entries) {
  std::unique_lock hold(lock_);
  // Entries are applied in order, so a key listed twice ends with its last value.
  for (const auto& [key, value] : entries) map_[key] = value;
}

utils::Json SiteConfig::WriteAndCopy(const std::function<void(utils::Json&)>& write) {
  std::unique_lock hold(lock_);
  // The callback runs while the exclusive lock is held. Calling back into this SiteConfig from
  // inside it would deadlock, since the lock is not recursive.
  if (write) write(map_);
  if (!map_.is_object()) map_ = utils::Json::object();
  // The copy is taken before the lock is released, so it is exactly the map that write left.
  return map_;
}

void SiteConfig::Update(const std::function<void(utils::Json&)>& update) {
  std::unique_lock hold(lock_);
  if (update) update(map_);
  if (!map_.is_object()) map_ = utils::Json::object();
}

AppWebUIMainStruct& AppWebUIMain() {
  static AppWebUIMainStruct main;
  return main;
}

}  // namespace httpweb
