/*
 * Looks embedded files up by binary search over the path-sorted table.
 */
#include "httpweb/embedded_files.h"

#include <algorithm>

namespace httpweb {

const EmbeddedFile* FindEmbedded(std::string_view path) {
  const auto& files = EmbeddedFiles();
  // lower_bound needs the table sorted by path; an exact match is checked afterwards.
  auto it = std::lower_bound(files.begin(), files.end(), path,
                             [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  if (it == files.end() || it->path != path) return nullptr;
  return &*it;
}

}  // namespace httpweb
