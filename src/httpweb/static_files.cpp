/*
 * Serves the embedded files under "/static/" through a read-only file system built over the
 * embedded list. EmbeddedTree keeps only the entries under a root, sorted by path, and finds them
 * by binary search. Directories exist only as prefixes of file paths. StaticHandler puts a file
 * server over that tree behind StripPrefix("/"), so a URL path maps straight to a stored name.
 */
#include "httpweb/static_files.h"

#include <algorithm>
#include <string>

namespace httpweb {

namespace {

class EmbeddedTree : public webs::FileSystem {
 public:
  EmbeddedTree(const std::vector<EmbeddedFile>& files, std::string_view root) {
    for (const auto& file : files) {
      // Only records whose path begins with root, such as "static/", are kept.
      if (file.path.starts_with(root)) files_.push_back(file);
    }
    // Sorting here is what allows lowerBound and find to use binary search, so the order of the
    // input does not matter.
    std::sort(files_.begin(), files_.end(),
              [](const EmbeddedFile& a, const EmbeddedFile& b) { return a.path < b.path; });
  }

  Kind Stat(const std::string& name) const override {
    // "." is the root. It is a directory when at least one file passed the filter and missing
    // otherwise.
    if (name == ".") return files_.empty() ? Kind::kMissing : Kind::kDir;
    if (find(name)) return Kind::kFile;
    // A name that is not a file is a directory when some path starts with name + "/". With
    // static/css/a.css stored, "static/css" is a directory but "static/cs" is missing.
    const std::string prefix = name + "/";
    auto it = lowerBound(prefix);
    return it != files_.end() && it->path.starts_with(prefix) ? Kind::kDir : Kind::kMissing;
  }

  bool ReadFile(const std::string& name, std::string* content) const override {
    const EmbeddedFile* file = find(name);
    if (!file) return false;
    content->assign(file->data);
    return true;
  }

  std::vector<std::string> ReadDir(const std::string& name) const override {
    // Lists entries one level down. With static/a.css and static/img/x.png, listing "static" gives
    // "a.css" and "img/"; subdirectories carry a trailing '/'.
    const std::string prefix = name == "." ? "" : name + "/";
    std::vector<std::string> entries;
    for (auto it = lowerBound(prefix); it != files_.end() && it->path.starts_with(prefix); ++it) {
      const std::string_view rest = it->path.substr(prefix.size());
      const size_t slash = rest.find('/');
      std::string entry(slash == std::string_view::npos ? rest : rest.substr(0, slash + 1));
      // Every file under one subdirectory yields the same entry, so duplicates are removed with a
      // linear search.
      if (std::find(entries.begin(), entries.end(), entry) == entries.end()) {
        entries.push_back(std::move(entry));
      }
    }
    // By name, a directory's "/" not counting.
    auto key = [](const std::string& e) {
      return std::string_view(e).substr(0, e.ends_with('/') ? e.size() - 1 : e.size());
    };
    // The sort ignores the trailing '/', so "img/" comes before "img-x" just as "img" would, even
    // though '/' sorts after '-'.
    std::sort(entries.begin(), entries.end(),
              [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
    return entries;
  }

 private:
  std::vector<EmbeddedFile>::const_iterator lowerBound(std::string_view path) const {
    return std::lower_bound(files_.begin(), files_.end(), path,
                            [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  }
  const EmbeddedFile* find(std::string_view path) const {
    auto it = lowerBound(path);
    // lowerBound gives the first path not less than the name, and only an exact match counts as a
    // file.
    return it != files_.end() && it->path == path ? &*it : nullptr;
  }

  std::vector<EmbeddedFile> files_;  // sorted by path; constant after construction
};

}  // namespace

std::shared_ptr<const webs::FileSystem> EmbeddedFS(const std::vector<EmbeddedFile>& files,
                                                   std::string_view root) {
  return std::make_shared<EmbeddedTree>(files, root);
}

webs::HandlerFunc StaticHandler(std::shared_ptr<const webs::FileSystem> tree) {
  // Without a tree, the embedded list is filtered down to its "static/" entries.
  if (!tree) tree = EmbeddedFS(EmbeddedFiles(), "static/");
  return webs::StripPrefix("/", webs::FileServer(std::move(tree)));
}

}  // namespace httpweb
