// The read-only file trees carried inside the executable: "view/..." (page
// templates) and "static/..." (the UI kit and assets). Sorted by path.
#pragma once

#include <string_view>
#include <vector>

namespace httpweb {

struct EmbeddedFile {
  std::string_view path;  // "static/css/global.css"
  std::string_view data;
};

const std::vector<EmbeddedFile>& EmbeddedFiles();

// The file at `path`, or nullptr.
const EmbeddedFile* FindEmbedded(std::string_view path);

}  // namespace httpweb
