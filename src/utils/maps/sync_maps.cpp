/*
 * Guards one std::map with a shared_mutex: Set takes it exclusively, reads share it, and copies go
 * through Snapshot.
 */
#include "utils/maps/sync_maps.h"

#include <mutex>

namespace maps {

SyncMaps::SyncMaps(const SyncMaps& other) : map_(other.Snapshot()) {}

SyncMaps& SyncMaps::operator=(const SyncMaps& other) {
  if (this == &other) return *this;
  // The copy is taken under other's shared lock and that lock is released before this one is
  // taken. The two locks are therefore never held together, and a = b racing b = a cannot
  // deadlock.
  auto copy = other.Snapshot();
  std::unique_lock<std::shared_mutex> hold(map_lock_);
  map_ = std::move(copy);
  return *this;
}

void SyncMaps::Set(const std::string& key, const std::string& value) {
  std::unique_lock<std::shared_mutex> hold(map_lock_);
  map_[key] = value;
}

std::optional<std::string> SyncMaps::Get(const std::string& key) const {
  std::shared_lock<std::shared_mutex> hold(map_lock_);
  auto it = map_.find(key);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, std::string> SyncMaps::Snapshot() const {
  std::shared_lock<std::shared_mutex> hold(map_lock_);
  return map_;
}

size_t SyncMaps::Size() const {
  std::shared_lock<std::shared_mutex> hold(map_lock_);
  return map_.size();
}

}  // namespace maps
