// A string map guarded by its own reader/writer lock.
//
// Thread-safety: Set takes the write lock; Get and Snapshot take it shared.
#pragma once

#include <map>
#include <optional>
#include <shared_mutex>
#include <string>

namespace maps {

class SyncMaps {
 public:
  SyncMaps() = default;
  SyncMaps(const SyncMaps& other);
  SyncMaps& operator=(const SyncMaps& other);

  // Stores value under key, replacing an earlier value.
  void Set(const std::string& key, const std::string& value);
  std::optional<std::string> Get(const std::string& key) const;
  // A copy of every entry, taken in one shared hold.
  std::map<std::string, std::string> Snapshot() const;
  size_t Size() const;

 private:
  mutable std::shared_mutex map_lock_;
  std::map<std::string, std::string> map_;  // guarded by map_lock_
};

}  // namespace maps
