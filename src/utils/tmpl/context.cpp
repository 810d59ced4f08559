/*
 * Gives readable names to the states and parts of an HTML template-escaping context and merges the
 * contexts in which template branches end. Describe joins the state name with each non-empty part:
 * delimiter, attribute kind, element, and the address or script position where the state uses one.
 * JoinContexts uses equality to decide whether two branch-end contexts agree. It loosens only
 * url_part or js_ctx to an unknown value, and for any other difference returns an error context
 * whose message describes both sides.
 */
#include "utils/tmpl/context.h"

namespace tmpl {

namespace {

const char* stateName(State s) {
  switch (s) {
    case State::kText:
      return "HTML text";
    case State::kTag:
      return "tag";
    case State::kAttrName:
      return "attribute name";
    case State::kAfterName:
      return "after attribute name";
    case State::kBeforeValue:
      return "before attribute value";
    case State::kAttr:
      return "attribute value";
    case State::kUrl:
      return "address attribute value";
    case State::kHtmlComment:
      return "HTML comment";
    case State::kRcdata:
      return "title or textarea text";
    case State::kJs:
      return "script";
    case State::kJsDqStr:
      return "script double-quoted string";
    case State::kJsSqStr:
      return "script single-quoted string";
    case State::kJsRegexp:
      return "script regular expression";
    case State::kJsTmplLit:
      return "script template literal";
    case State::kJsBlockCmt:
      return "script block comment";
    case State::kJsLineCmt:
      return "script line comment";
    case State::kCss:
      return "style element";
    case State::kError:
      return "error";
  }
  // Reached only for a value outside the listed enumerators.
  return "?";
}

const char* elementName(Element e) {
  switch (e) {
    case Element::kNone:
      return "";
    case Element::kScript:
      return "script";
    case Element::kStyle:
      return "style";
    case Element::kTextarea:
      return "textarea";
    case Element::kTitle:
      return "title";
  }
  return "?";
}

const char* attrName(Attr a) {
  switch (a) {
    case Attr::kNone:
      return "";
    case Attr::kUrl:
      return "address";
    case Attr::kScript:
      return "event handler";
    case Attr::kStyle:
      return "style";
    case Attr::kSrcset:
      return "srcset";
    case Attr::kScriptType:
      return "script type";
  }
  return "?";
}

const char* delimName(Delim d) {
  switch (d) {
    case Delim::kNone:
      return "";
    case Delim::kDoubleQuote:
      return "double-quoted";
    case Delim::kSingleQuote:
      return "single-quoted";
    case Delim::kSpaceOrTagEnd:
      return "unquoted";
  }
  return "?";
}

}  // namespace

bool Context::operator==(const Context& other) const {
  return state == other.state && delim == other.delim && url_part == other.url_part &&
         js_ctx == other.js_ctx && element == other.element && attr == other.attr &&
         script_is_markup == other.script_is_markup && type_value == other.type_value &&
         error == other.error;
}

std::string Context::Describe() const {
  std::string out = stateName(state);
  // Empty names, which every kNone maps to, add nothing; state kAttr with a double-quote delimiter
  // and address attribute reads "attribute value, double-quoted, attribute address".
  auto add = [&out](const char* label, const char* value) {
    if (*value == 0) return;
    out += ", ";
    out += label;
    out += value;
  };
  add("", delimName(delim));
  add("attribute ", attrName(attr));
  add("element ", elementName(element));
  if (state == State::kUrl) {
    // Indexed by the enum's integer value, so these entries must follow the enumerator order; the
    // part is described only in the address state.
    static const char* kParts[] = {"start", "before query", "query or fragment", "ambiguous"};
    add("address part ", kParts[static_cast<int>(url_part)]);
  }
  if (state == State::kJs) {
    static const char* kJs[] = {"expression start", "after operand", "ambiguous"};
    add("at ", kJs[static_cast<int>(js_ctx)]);
  }
  if (script_is_markup) out += ", markup script";
  if (!type_value.empty()) out += ", type \"" + type_value + "\"";
  return out;
}

// An error context on either side wins, with a's error taken first; equal contexts are returned
// unchanged.
Context JoinContexts(const Context& a, const Context& b) {
  if (a.state == State::kError) return a;
  if (b.state == State::kError) return b;
  if (a == b) return a;

  Context c = a;
  // If the two contexts differ only in url_part, the result is a with url_part set to unknown; for
  // example, one branch ending at an address start and the other in its query gives an ambiguous
  // address part.
  c.url_part = b.url_part;
  if (c == b) {
    c.url_part = UrlPart::kUnknown;
    return c;
  }
  // Starts again from a, so only one field is relaxed at a time; contexts that differ in both
  // url_part and js_ctx end up as an error.
  c = a;
  c.js_ctx = b.js_ctx;
  if (c == b) {
    c.js_ctx = JsCtx::kUnknown;
    return c;
  }
  // A default context with only its state set to error, carrying the two descriptions in its
  // message.
  Context err;
  err.state = State::kError;
  err.error = "branches end in different contexts: " + a.Describe() + " and " + b.Describe();
  return err;
}

}  // namespace tmpl
