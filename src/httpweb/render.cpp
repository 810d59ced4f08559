/*
 * Keeps the parsed page template sets in a registry that is replaced whole under a lock and read
 * through shared pointers, loading it lazily on the first render if start-up did not.
 * LoadPageTemplatesFrom builds a fresh registry from the embedded view files and publishes it only
 * when every page parses. RenderPage looks up a set, writes the handler's keys into the site map
 * and copies the map in one hold, then renders outside that hold. showViewError is RenderPage on
 * the error page with its message added.
 */
#include "httpweb/render.h"

#include <map>
#include <memory>
#include <mutex>

#include "httpweb/site_config.h"
#include "utils/log.h"

namespace httpweb {

namespace {

// The layout files every page set includes; they are never registered as pages themselves.
constexpr const char* kLayoutNames[] = {"header.html", "footer.html", "left-nav.html"};

// Page path ("view/index.html") to its parsed set.
using Registry = std::map<std::string, std::shared_ptr<const tmpl::TemplateSet>, std::less<>>;

std::mutex registry_lock;
// Readers copy the pointer under the lock and then use the registry without it, so a replacement
// never changes a registry a render is already using.
std::shared_ptr<const Registry> registry;  // guarded by registry_lock; null until loaded
// Separate from registry_lock so that parsing never holds the lock readers take; registry_lock is
// held only to publish.
std::mutex load_lock;                      // one lazy load at a time

std::shared_ptr<const Registry> currentRegistry() {
  std::lock_guard hold(registry_lock);
  return registry;
}

// The loaded sets, loading them on first use.
std::shared_ptr<const Registry> loadedRegistry(std::string* error) {
  if (auto r = currentRegistry()) return r;
  std::lock_guard hold(load_lock);
  // Another thread may have published while this one waited for load_lock, so the check is
  // repeated before parsing a second time.
  if (auto r = currentRegistry()) return r;
  if (!LoadPageTemplates(error)) return nullptr;
  // Re-read from the global, because LoadPageTemplates publishes there and returns only success.
  return currentRegistry();
}

std::string_view baseName(std::string_view path) {
  // "view/index.html" gives "index.html"; a path without a slash is its own base name.
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool isLayout(std::string_view base) {
  for (const char* name : kLayoutNames) {
    if (base == name) return true;
  }
  return false;
}

void replyServerError(webs::Response& res) {
  res.status = 500;
  res.set_content("Internal Server Error\n", "text/plain; charset=utf-8");
}

}  // namespace

bool LoadPageTemplatesFrom(const std::vector<EmbeddedFile>& files, std::string* error) {
  std::map<std::string, std::string_view, std::less<>> views;
  for (const EmbeddedFile& f : files) {
    // Only "view/…html" paths are kept; emplace keeps the first of duplicate paths, and the map
    // orders pages by path.
    if (f.path.starts_with("view/") && f.path.ends_with(".html")) views.emplace(f.path, f.data);
  }
  std::vector<tmpl::Source> layout;
  for (const char* name : kLayoutNames) {
    auto it = views.find("view/" + std::string(name));
    if (it == views.end()) {
      *error = "view/" + std::string(name) + ": layout template missing";
      return false;
    }
    layout.push_back({name, std::string(it->second), it->first});
  }
  auto loaded = std::make_shared<Registry>();
  for (const auto& [path, data] : views) {
    std::string_view base = baseName(path);
    // The match is on base name, so "view/sub/header.html" is skipped too.
    if (isLayout(base)) continue;
    std::vector<tmpl::Source> sources;
    // The page goes first so that it is the set's entry, with the layout sources after it.
    sources.push_back({std::string(base), std::string(data), path});
    sources.insert(sources.end(), layout.begin(), layout.end());
    auto set = tmpl::TemplateSet::Parse(std::move(sources), error);
    // One broken page ends the whole load before publishing, so the previous registry stays in
    // use.
    if (!set) return false;
    loaded->emplace(path, std::move(set));
  }
  std::lock_guard hold(registry_lock);
  registry = std::move(loaded);
  return true;
}

bool LoadPageTemplates(std::string* error) {
  return LoadPageTemplatesFrom(EmbeddedFiles(), error);
}

std::string RenderTemplateSet(const tmpl::TemplateSet& set, const utils::Json& data) {
  return set.Render(data);
}

void RenderPage(webs::Response& res, const std::string& view_name,
                const std::function<void(utils::Json& map)>& write_page_keys) {
  std::string error;
  auto pages = loadedRegistry(&error);
  if (!pages) {
    utils::LogError("[render] page templates: %s", error);
    return replyServerError(res);
  }
  auto it = pages->find(view_name);
  if (it == pages->end()) {
    utils::LogError("[render] no page template %s", view_name);
    return replyServerError(res);
  }
  // The handler's page keys, the view code and the copy: one hold, so that
  // this render sees its own keys and none of a concurrent request's.
  utils::Json data = AppWebUIMain().AppSiteConfig.WriteAndCopy([&](utils::Json& map) {
    if (write_page_keys) write_page_keys(map);
    // A fresh code for each render, written into the shared map, so it stays there after the
    // render.
    map["page_view_code"] = utils::CreateRandom(32);
  });
  res.status = 200;
  res.set_content(RenderTemplateSet(*it->second, data), "text/html; charset=utf-8");
}

std::string showViewError(const std::string& msg, webs::Response& res,
                          const std::function<void(utils::Json& map)>& write_page_keys) {
  RenderPage(res, "view/error.html", [&](utils::Json& map) {
    if (write_page_keys) write_page_keys(map);
    map["error_msg"] = msg;
  });
  // Only a successful RenderPage sets 200; its failure paths set 500, so an earlier status cannot
  // pass for success.
  return res.status == 200 ? std::string() : "error page not rendered";
}

}  // namespace httpweb
