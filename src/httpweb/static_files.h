// The embedded static tree ("static/...") served under "/static/".
//
// Thread-safety: the file trees are immutable; the handler may run
// concurrently.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "httpweb/embedded_files.h"
#include "utils/webs/file_server.h"

namespace httpweb {

// A file tree over `files` (sorted by path), holding only those whose path
// starts with `root` ("static/"); names keep the full path
// ("static/css/global.css"), directories are implied by the paths. `files`
// must outlive the tree.
std::shared_ptr<const webs::FileSystem> EmbeddedFS(const std::vector<EmbeddedFile>& files,
                                                   std::string_view root);

// The handler of "/static/": the file server over `tree`, behind a prefix
// remover that strips the leading "/", so /static/css/a.css opens
// static/css/a.css. Without a tree, the embedded static tree.
webs::HandlerFunc StaticHandler(std::shared_ptr<const webs::FileSystem> tree = nullptr);

}  // namespace httpweb
