// An HTML template set with contextual escaping.
//
// A set is parsed from named texts once; the first text is the entry
// template, and every text can include any other by name with
// {{template "name" .}}. The action syntax is described in parse.h. Values
// come from a JSON data value: {{.a.b}} looks up "a" and then "b" in nested
// objects; an absent key (or a lookup in something that is not an object)
// gives no value, which renders as the empty text. A value is written as text
// the way utils::GetInterfaceToString forms it.
//
// Each value is escaped for the place where it stands, decided when the set
// is parsed by following the markup around it:
//   - HTML text, title and textarea text, quoted attribute values, HTML
//     comments: HTML escaping (& < > " ' + and NUL);
//   - address attributes (href, src, action, ...): at the start of the
//     address only the schemes http, https and mailto (or none) pass, other
//     values become "#ZgotmplZ"; bytes an address may not hold are
//     percent-encoded; after "?" or "#" the value is encoded as a query
//     component; the result is then HTML-escaped;
//   - script elements of a script type: inside '...' or "..." strings the
//     value is escaped as a string body; outside strings it is written as a
//     JSON value; inside comments nothing is written;
//   - script elements of another type (such as "text/html"): ordinary markup.
// Values are refused (a parse error) in tag and attribute names, unquoted
// attribute values, event handler, style and srcset attributes, style
// elements, regexp and template literals, and where the branches of an
// {{if}} leave the context ambiguous; the branches of an {{if}} must end in
// the same context. Parse errors read "file:line: message".
//
// Thread-safety: a parsed set is immutable; any number of threads may render
// it at the same time. Rendering never parses and cannot fail.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "utils/values.h"

namespace tmpl {

struct Source {
  std::string name;  // the name {{template}} uses, e.g. "header.html"
  std::string text;
  std::string file;  // the name error messages use; empty means `name`
};

class TemplateSet {
 public:
  // Parses and escapes `sources` (sources[0] is the entry template). Returns
  // nullptr and sets *error on failure.
  static std::shared_ptr<const TemplateSet> Parse(std::vector<Source> sources, std::string* error);

  ~TemplateSet();
  TemplateSet(const TemplateSet&) = delete;
  TemplateSet& operator=(const TemplateSet&) = delete;

  // Appends the entry template rendered with `data` to *out.
  void Execute(const utils::Json& data, std::string* out) const;
  std::string Render(const utils::Json& data) const;

  const std::string& name() const;

 private:
  struct Impl;
  explicit TemplateSet(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tmpl
