// The console's one shared map of site settings and signed-in state.
//
// Values are JSON values (all text except the nested "spec_info"); a reader
// takes a value as text with GetInterfaceToString, so an absent key reads "".
//
// Thread-safety: one reader/writer lock. Get/GetText take it shared, every
// write exclusively; SetMany writes several keys in one hold, and
// WriteAndCopy lets a page handler write its page keys and take the copy it
// renders from in one hold. The lock is never held across a network request,
// a file operation or a process run.
#pragma once

#include <functional>
#include <initializer_list>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "utils/values.h"

namespace httpweb {

class SiteConfig {
 public:
  void Reset();  // replaces the map by an empty one
  utils::Json Get(const std::string& key) const;
  std::string GetText(const std::string& key) const;
  // The text forms of several keys, read in one shared hold.
  std::vector<std::string> GetTexts(std::initializer_list<std::string> keys) const;
  void Set(const std::string& key, utils::Json value);
  void SetMany(std::initializer_list<std::pair<std::string, utils::Json>> entries);
  // Runs `write` on the map under the exclusive hold and returns a copy of
  // the map as it stands afterwards.
  utils::Json WriteAndCopy(const std::function<void(utils::Json&)>& write);
  // Runs `update` under the exclusive hold (read-modify-write in one step).
  void Update(const std::function<void(utils::Json&)>& update);

 private:
  mutable std::shared_mutex lock_;
  utils::Json map_ = utils::Json::object();  // guarded by lock_
};

// AppWebUIMain: the console port and the site map.
struct AppWebUIMainStruct {
  std::string WebPort;
  SiteConfig AppSiteConfig;
};
AppWebUIMainStruct& AppWebUIMain();

}  // namespace httpweb
