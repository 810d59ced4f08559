// The escaping context: where in an HTML document a point of a template lies.
//
// The escaper walks the markup of a template and keeps one Context: whether it
// stands in text, inside a tag, in an attribute value (and of which kind),
// inside a script element (and within a string, comment or regular
// expression of it), and so on. Each action gets the escaping function of the
// context it stands in; the context is fixed when a set is parsed.
#pragma once

#include <cstdint>
#include <string>

namespace tmpl {

enum class State : uint8_t {
  kText,         // HTML text
  kTag,          // inside a start or end tag, between attributes
  kAttrName,     // inside an attribute name
  kAfterName,    // after an attribute name, before "=" or the next attribute
  kBeforeValue,  // after "=", before the value
  kAttr,         // inside an ordinary attribute value
  kUrl,          // inside an address attribute value
  kHtmlComment,  // inside <!-- ... -->
  kRcdata,       // text of a title or textarea element
  kJs,           // script element code outside strings, comments and regexps
  kJsDqStr,      // "..." string in a script
  kJsSqStr,      // '...' string in a script
  kJsRegexp,     // /.../ literal in a script
  kJsTmplLit,    // `...` template literal in a script
  kJsBlockCmt,   // /* ... */ in a script
  kJsLineCmt,    // // ... in a script
  kCss,          // text of a style element
  kError,        // the markup cannot be followed any further
};

// How the current attribute value ends.
enum class Delim : uint8_t { kNone, kDoubleQuote, kSingleQuote, kSpaceOrTagEnd };

// Where inside an address the scan stands.
enum class UrlPart : uint8_t {
  kNone,         // at the start: a value here must pass the scheme filter
  kPreQuery,     // in scheme, host or path
  kQueryOrFrag,  // after "?" or "#"
  kUnknown,      // the branches of a condition left it ambiguous
};

// Whether a "/" in script code would start a regexp or be a division.
enum class JsCtx : uint8_t { kRegexp, kDivOp, kUnknown };

// Elements whose content is not ordinary markup.
enum class Element : uint8_t { kNone, kScript, kStyle, kTextarea, kTitle };

// The kind of the attribute whose name or value is being scanned.
enum class Attr : uint8_t {
  kNone,        // ordinary attribute
  kUrl,         // href, src, action, ...
  kScript,      // on* event handlers (not supported for actions)
  kStyle,       // style (not supported for actions)
  kSrcset,      // srcset (not supported for actions)
  kScriptType,  // the type attribute of a script element
};

struct Context {
  State state = State::kText;
  Delim delim = Delim::kNone;
  UrlPart url_part = UrlPart::kNone;
  JsCtx js_ctx = JsCtx::kRegexp;
  Element element = Element::kNone;
  Attr attr = Attr::kNone;
  // Within a <script> start tag: its type attribute named a non-script type,
  // so the element's content is ordinary markup.
  bool script_is_markup = false;
  // The text of a script element's type attribute scanned so far.
  std::string type_value;
  // Set with State::kError.
  std::string error;

  bool operator==(const Context& other) const;
  // A short readable form for error messages and variant keys.
  std::string Describe() const;
};

// The context after the two branches of a condition, which started in the
// same context, ended in `a` and `b`. Contexts that differ only in the address
// part or the regexp/division guess join to an "unknown" value (an action
// there is then refused); any other difference gives State::kError.
Context JoinContexts(const Context& a, const Context& b);

}  // namespace tmpl
