// Page rendering: the page template sets and the two helpers every page
// handler uses.
//
// Each page file "view/NAME.html" of the embedded tree (other than the layout
// files header.html, footer.html and left-nav.html) is parsed once, together
// with the three layout files, into one template set whose entry is the page;
// the layout files are known in it by their base names. The sets are parsed
// at start-up (LoadPageTemplates) and then shared, read-only, by all requests.
//
// Thread-safety: all functions may be called from any thread. A render takes
// the site map's lock once, exclusively, to write its page keys and copy the
// map, and renders from the copy without the lock.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "httpweb/embedded_files.h"
#include "utils/tmpl/template_set.h"
#include "utils/values.h"
#include "utils/webs/http_types.h"

namespace httpweb {

// Parses the page sets from the embedded tree. Returns false with *error
// ("view/x.html:12: message") when a template is broken or a layout file is
// missing; the sets loaded before stay in use.
bool LoadPageTemplates(std::string* error);

// As above from the given files (paths "view/..."); other paths are ignored.
// Replaces the loaded sets on success.
bool LoadPageTemplatesFrom(const std::vector<EmbeddedFile>& files, std::string* error);

// Renders the page `view_name` ("view/index.html"): in one exclusive hold of
// the site map runs `write_page_keys` on it, stores a fresh 32-digit
// "page_view_code" and copies the map; then renders the set from the copy
// and replies 200 with "text/html; charset=utf-8". Loads the sets first when
// that has not happened yet. An unknown page or a failed load is logged and
// answered with a plain 500.
void RenderPage(webs::Response& res, const std::string& view_name,
                const std::function<void(utils::Json& map)>& write_page_keys = {});

// Renders "view/error.html" with `msg` stored as "error_msg", together with
// the handler's own page keys (`write_page_keys`, e.g. its "view_menuid"), in
// the same single hold. Returns the error of the render: "" once the page
// was written (rendering a parsed set cannot fail), else why not.
std::string showViewError(const std::string& msg, webs::Response& res,
                          const std::function<void(utils::Json& map)>& write_page_keys = {});

// Renders `set` with `data` into a string: the pure part of RenderPage.
std::string RenderTemplateSet(const tmpl::TemplateSet& set, const utils::Json& data);

}  // namespace httpweb
