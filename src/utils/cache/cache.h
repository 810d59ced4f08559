// A small persistent key/value store: each key is one file "<dir>/<key><suffix>"
// holding a ten-digit expiry, a line feed and the value's bytes.
//
// Thread-safety: Get, Set and Delete take the cache's lock exclusively for
// their whole file work; GetPath and cache_fill take no lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace cache {

class Cache {
 public:
  explicit Cache(std::string data_path, std::string suffix = ".dat");

  // DataPath with "\" made "/", trailing "/" removed, one "/" appended.
  std::string GetPath() const;
  // Returns "" as error on success. An expired entry reads as empty.
  std::string Get(const std::string& name, std::string* value);
  // Writes to a temporary file (0600), syncs it and renames it over the old
  // record; on failure the old record stays. validity is Unix seconds (0 =
  // never expires); one below 0 or above ten digits is refused.
  std::string Set(const std::string& name, std::string_view value, int64_t validity);
  std::string Delete(const std::string& name);

  const std::string& DataPath() const { return data_path_; }
  const std::string& Suffix() const { return suffix_; }

 private:
  std::string filePath(const std::string& name) const;

  // Constant after construction
  const std::string data_path_;
  const std::string suffix_;

  std::shared_mutex map_lock_;  // serialises all file work of this cache
};



// Decimal form of n left-padded with "0" to ten characters.
std::string cache_fill(int64_t n);

}  // namespace cache
