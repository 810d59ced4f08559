/*
 * Follows the HTML, attribute and script context through a span of literal template text, so that
 * each value between spans can be given an escaper that fits where it lands. ContextAfterText
 * calls step repeatedly; each call consumes a prefix of the text and returns the new Context. step
 * sends attribute values to stepInAttr and cuts the content of script, style, title and textarea
 * at their end tag; every other state is dispatched to one t* function. Each function consumes
 * only what it can decide, so the loop sees every change of state. A kError context stops the walk
 * and carries the message.
 */
#include "utils/tmpl/transition.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace tmpl {

namespace {

// The HTML whitespace characters; vertical tab is not among them.
constexpr std::string_view kSpace = " \t\n\f\r";

bool isAsciiLetter(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
}
bool isDigit(char ch) {
  return ch >= '0' && ch <= '9';
}
bool isJsIdentPart(char ch) {
  return isAsciiLetter(ch) || isDigit(ch) || ch == '_' || ch == '$';
}

// ASCII only, so bytes of multi-byte encodings are left unchanged.
char lowerAscii(char ch) {
  return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch;
}

std::string lowerText(std::string_view s) {
  std::string out(s);
  for (char& ch : out) ch = lowerAscii(ch);
  return out;
}

// Case-insensitive for ASCII letters only.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

size_t eatWhiteSpace(std::string_view s, size_t i) {
  while (i < s.size() && kSpace.find(s[i]) != std::string_view::npos) ++i;
  return i;
}

Context errorContext(std::string message) {
  Context c;
  c.state = State::kError;
  c.error = std::move(message);
  return c;
}

// The result of one step: the new context and how many bytes it consumed.
struct Step {
  Context c;
  // n can be zero when only the state changes, as for a valueless attribute or an end tag at the
  // very start of raw text. The loop then makes progress through the changed context.
  size_t n;
};

// Only these four elements change how their content is read; any other name gives kNone.
Element elementFor(std::string_view lower_name) {
  if (lower_name == "script") return Element::kScript;
  if (lower_name == "style") return Element::kStyle;
  if (lower_name == "textarea") return Element::kTextarea;
  if (lower_name == "title") return Element::kTitle;
  return Element::kNone;
}

// Empty for kNone, but step asks only when the element is not kNone.
std::string_view endMarker(Element e) {
  switch (e) {
    case Element::kScript:
      return "script";
    case Element::kStyle:
      return "style";
    case Element::kTextarea:
      return "textarea";
    case Element::kTitle:
      return "title";
    case Element::kNone:
      break;
  }
  return "";
}

// States that lie inside the content of a raw-text element, where the element's end tag has to be
// looked for.
bool isContentState(State s) {
  switch (s) {
    case State::kRcdata:
    case State::kCss:
    case State::kJs:
    case State::kJsDqStr:
    case State::kJsSqStr:
    case State::kJsRegexp:
    case State::kJsTmplLit:
    case State::kJsBlockCmt:
    case State::kJsLineCmt:
      return true;
    default:
      return false;
  }
}

// Index of the "</name" that ends a raw-text element (followed by a tag end
// separator), or npos.
size_t indexTagEnd(std::string_view s, std::string_view name) {
  // Example: in "a</scripts></script>" the first "</script" is followed by 's', so the search goes
  // on and returns 11, the second one. A "</name" at the very end of s does not match, because
  // `after` must fall inside s.
  size_t from = 0;
  while (true) {
    size_t i = s.find("</", from);
    if (i == std::string_view::npos) return i;
    size_t after = i + 2 + name.size();
    if (after < s.size() && equalFold(s.substr(i + 2, name.size()), name) &&
        std::strchr("> \t\n\f/", s[after]) != nullptr) {
      return i;
    }
    from = i + 2;
  }
}

// Which kind of value an attribute holds, from its lower-case name.
Attr attrKind(std::string name, Element element) {
  // type is checked before any prefix is stripped, so only a plain type attribute on a script
  // decides the script's kind.
  if (element == Element::kScript && name == "type") return Attr::kScriptType;
  // The data- or namespace prefix is removed before the lists are checked, so data-src and
  // xlink:href count as addresses, and data-onclick counts as a script attribute.
  if (name.starts_with("data-")) {
    name.erase(0, 5);
  } else if (size_t colon = name.find(':'); colon != std::string::npos) {
    if (name.substr(0, colon) == "xmlns") return Attr::kUrl;
    name.erase(0, colon + 1);  // svg:href, xlink:href
  }
  static const std::array<std::string_view, 17> kUrlAttrs = {
      "action", "archive",    "background", "cite",   "classid",  "codebase",
      "data",   "formaction", "href",       "icon",   "longdesc", "manifest",
      "poster", "profile",    "src",        "usemap", "xmlns"};
  if (std::find(kUrlAttrs.begin(), kUrlAttrs.end(), name) != kUrlAttrs.end()) return Attr::kUrl;
  if (name == "style") return Attr::kStyle;
  if (name == "srcset") return Attr::kSrcset;
  if (name.starts_with("on")) return Attr::kScript;
  // Custom attributes that carry addresses usually say so in their name.
  if (name.find("src") != std::string::npos || name.find("uri") != std::string::npos ||
      name.find("url") != std::string::npos) {
    return Attr::kUrl;
  }
  return Attr::kNone;
}

// Stops at the first "<" that opens a comment or a tag name. A "<" followed by anything else, as
// in "a < b", is plain text and the scan goes on. A "<" or "</" at the very end of s is kept as
// text.
Step tText(const Context& c, std::string_view s) {
  size_t k = 0;
  while (true) {
    size_t i = s.find('<', k);
    if (i == std::string_view::npos || i + 1 == s.size()) return {c, s.size()};
    if (s.substr(i).starts_with("<!--")) {
      Context t;
      t.state = State::kHtmlComment;
      return {t, i + 4};
    }
    size_t j = i + 1;
    bool end_tag = false;
    if (s[j] == '/') {
      if (j + 1 == s.size()) return {c, s.size()};
      end_tag = true;
      ++j;
    }
    size_t name_start = j;
    if (isAsciiLetter(s[j])) {
      while (j < s.size() && (isAsciiLetter(s[j]) || isDigit(s[j]) || s[j] == '-' || s[j] == ':')) {
        ++j;
      }
      Context t;
      t.state = State::kTag;
      // End tags never set an element, so raw-text handling starts only after a start tag.
      t.element =
          end_tag ? Element::kNone : elementFor(lowerText(s.substr(name_start, j - name_start)));
      return {t, j};
    }
    k = j;
  }
}

// The state inside an element once its start tag has ended.
Context contentContext(const Context& tag) {
  // Starts from a default context, so nothing of the tag's attribute state carries into the
  // content.
  Context c;
  switch (tag.element) {
    case Element::kScript:
      if (tag.script_is_markup) return c;  // ordinary markup
      c.state = State::kJs;
      c.element = Element::kScript;
      return c;
    case Element::kStyle:
      c.state = State::kCss;
      break;
    case Element::kTextarea:
    case Element::kTitle:
      c.state = State::kRcdata;
      break;
    case Element::kNone:
      return c;
  }
  c.element = tag.element;
  return c;
}

// Scans an attribute name from i; returns its end, or npos for a character
// that has no place in a name.
size_t eatAttrName(std::string_view s, size_t i, std::string* error) {
  for (size_t j = i; j < s.size(); ++j) {
    char ch = s[j];
    if (kSpace.find(ch) != std::string_view::npos || ch == '=' || ch == '>') return j;
    if (ch == '\'' || ch == '"' || ch == '<') {
      *error = std::string("'") + ch + "' in attribute name: " + std::string(s.substr(i, 32));
      return std::string_view::npos;
    }
  }
  return s.size();
}

// Reads one attribute name per step. When the name runs to the end of s, the state stays
// kAttrName, because the next span may continue the name.
Step tTag(const Context& c, std::string_view s) {
  size_t i = eatWhiteSpace(s, 0);
  // "/" of a self-closing tag ("<br/>") is no attribute.
  while (i < s.size() && s[i] == '/') i = eatWhiteSpace(s, i + 1);
  if (i == s.size()) return {c, s.size()};
  // The content context depends on the element and on script_is_markup, which a type attribute may
  // have set.
  if (s[i] == '>') return {contentContext(c), i + 1};
  std::string error;
  size_t j = eatAttrName(s, i, &error);
  if (j == std::string_view::npos) return {errorContext(error), s.size()};
  if (j == i) {
    return {errorContext("expected space, attribute name or end of tag, but got " +
                         std::string(s.substr(i, 32))),
            s.size()};
  }
  Context t;
  // Element and script kind are carried along so that the end of the tag still knows them.
  t.element = c.element;
  t.script_is_markup = c.script_is_markup;
  t.attr = attrKind(lowerText(s.substr(i, j - i)), c.element);
  t.state = j == s.size() ? State::kAttrName : State::kAfterName;
  return {t, j};
}

Step tAttrName(const Context& c, std::string_view s) {
  std::string error;
  size_t i = eatAttrName(s, 0, &error);
  if (i == std::string_view::npos) return {errorContext(error), s.size()};
  if (i == s.size()) return {c, s.size()};
  Context t = c;
  t.state = State::kAfterName;
  return {t, i};
}

Step tAfterName(const Context& c, std::string_view s) {
  size_t i = eatWhiteSpace(s, 0);
  if (i == s.size()) return {c, s.size()};
  Context t = c;
  if (s[i] != '=') {
    // A valueless attribute: the next attribute or the end of the tag.
    t.state = State::kTag;
    t.attr = Attr::kNone;
    return {t, i};
  }
  t.state = State::kBeforeValue;
  return {t, i + 1};
}

// An opening quote sets the delimiter; without one, the value ends at whitespace or '>'. Once a
// delimiter is set, step routes every later span to stepInAttr. Address attributes go to kUrl so
// that their parts can be tracked; all others go to kAttr.
Step tBeforeValue(const Context& c, std::string_view s) {
  size_t i = eatWhiteSpace(s, 0);
  if (i == s.size()) return {c, s.size()};
  Context t = c;
  t.delim = Delim::kSpaceOrTagEnd;
  if (s[i] == '"') {
    t.delim = Delim::kDoubleQuote;
    ++i;
  } else if (s[i] == '\'') {
    t.delim = Delim::kSingleQuote;
    ++i;
  }
  t.state = c.attr == Attr::kUrl ? State::kUrl : State::kAttr;
  return {t, i};
}

Step tHtmlComment(const Context& c, std::string_view s) {
  size_t i = s.find("-->");
  if (i == std::string_view::npos) return {c, s.size()};
  // After "-->" the context is plain top-level text again.
  return {Context{}, i + 3};
}

// Whether a "/" after the script code `s` starts a regexp or is a division.
JsCtx nextJsCtx(std::string_view s, JsCtx preceding) {
  while (!s.empty() && kSpace.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  // Whitespace alone keeps the preceding decision, as with code split by a value.
  if (s.empty()) return preceding;
  const char last = s.back();
  const size_t n = s.size();
  switch (last) {
    case '+':
    case '-': {
      // "x++ /" divides, "x + /" starts a regexp: count the run of signs.
      size_t start = n - 1;
      while (start > 0 && s[start - 1] == last) --start;
      // Example: "a---" ends in a run of three signs, which is odd, so a following '/' starts a
      // regexp.
      return ((n - start) & 1) == 1 ? JsCtx::kRegexp : JsCtx::kDivOp;
    }
    case '.':
      // A '.' after a digit ends a number such as "1.", so a '/' divides; any other '.' leads to a
      // regexp.
      return (n > 1 && isDigit(s[n - 2])) ? JsCtx::kDivOp : JsCtx::kRegexp;
    case ',':
    case '<':
    case '>':
    case '=':
    case '*':
    case '%':
    case '&':
    case '|':
    case '^':
    case '?':
    case '!':
    case '~':
    case '(':
    case '[':
    case ':':
    case ';':
    case '{':
    case '}':
      return JsCtx::kRegexp;
    default:
      break;
  }
  // Otherwise the trailing word decides: after one of these keywords an operand follows, while
  // after any other identifier, number or ')' a '/' divides. For example "return /" starts a
  // regexp and "x) /" is a division.
  size_t j = n;
  while (j > 0 && isJsIdentPart(s[j - 1])) --j;
  static const std::array<std::string_view, 14> kRegexpPreceders = {
      "break", "case",       "continue", "delete", "do",  "else",   "finally",
      "in",    "instanceof", "return",   "throw",  "try", "typeof", "void"};
  std::string_view word = s.substr(j);
  if (std::find(kRegexpPreceders.begin(), kRegexpPreceders.end(), word) != kRegexpPreceders.end()) {
    return JsCtx::kRegexp;
  }
  return JsCtx::kDivOp;
}

// Consumes code up to the next quote, backtick or slash, and records in js_ctx what a '/' at that
// point would mean.
Step tJs(const Context& c, std::string_view s) {
  Context t = c;
  size_t i = s.find_first_of("\"'`/");
  if (i == std::string_view::npos) {
    t.js_ctx = nextJsCtx(s, c.js_ctx);
    return {t, s.size()};
  }
  t.js_ctx = nextJsCtx(s.substr(0, i), c.js_ctx);
  switch (s[i]) {
    case '"':
      t.state = State::kJsDqStr;
      break;
    case '\'':
      t.state = State::kJsSqStr;
      break;
    case '`':
      t.state = State::kJsTmplLit;
      break;
    default:  // '/'
      if (i + 1 < s.size() && s[i + 1] == '/') {
        t.state = State::kJsLineCmt;
        return {t, i + 2};
      }
      if (i + 1 < s.size() && s[i + 1] == '*') {
        t.state = State::kJsBlockCmt;
        return {t, i + 2};
      }
      // When js_ctx is neither kRegexp nor kDivOp, the slash is refused with an error rather than
      // guessed.
      if (t.js_ctx == JsCtx::kRegexp) {
        t.state = State::kJsRegexp;
      } else if (t.js_ctx == JsCtx::kDivOp) {
        t.js_ctx = JsCtx::kRegexp;  // after a division comes an operand
      } else {
        return {
            errorContext("'/' could start a division or a regexp: " + std::string(s.substr(i, 32))),
            s.size()};
      }
      return {t, i + 1};
  }
  t.js_ctx = JsCtx::kRegexp;
  return {t, i + 1};
}

// Strings and regexp literals: scans to the closing delimiter.
Step tJsDelimited(const Context& c, std::string_view s) {
  // In strings only a backslash and the closing quote matter. In a regexp '[' and ']' matter too,
  // since a '/' inside a character class does not close it, as in /[/]/. After the closing
  // delimiter, a '/' divides.
  std::string_view specials = "\\\"";
  if (c.state == State::kJsSqStr) specials = "\\'";
  if (c.state == State::kJsRegexp) specials = "\\/[]";
  bool in_charset = false;
  size_t k = 0;
  while (true) {
    size_t i = s.find_first_of(specials, k);
    if (i == std::string_view::npos) break;
    char ch = s[i];
    if (ch == '\\') {
      ++i;
      // A backslash skips the next byte; a backslash at the very end of the span is refused.
      if (i == s.size()) {
        return {
            errorContext("unfinished escape sequence in script: " + std::string(s.substr(0, 32))),
            s.size()};
      }
    } else if (ch == '[') {
      in_charset = true;
    } else if (ch == ']') {
      in_charset = false;
    } else if (!in_charset) {
      Context t = c;
      t.state = State::kJs;
      t.js_ctx = JsCtx::kDivOp;
      return {t, i + 1};
    }
    k = i + 1;
  }
  // A regexp span that ends inside a character class is refused.
  if (in_charset) {
    return {errorContext("unfinished regexp character class: " + std::string(s.substr(0, 32))),
            s.size()};
  }
  return {c, s.size()};
}

// Only backslashes and the closing backtick are followed; "${" is not tracked.
Step tJsTmplLit(const Context& c, std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
      if (i == s.size()) {
        return {errorContext("unfinished escape sequence in template literal"), s.size()};
      }
    } else if (s[i] == '`') {
      Context t = c;
      t.state = State::kJs;
      t.js_ctx = JsCtx::kDivOp;
      return {t, i + 1};
    }
  }
  return {c, s.size()};
}

Step tJsComment(const Context& c, std::string_view s) {
  const bool block = c.state == State::kJsBlockCmt;
  size_t i = block ? s.find("*/") : s.find_first_of("\n\r");
  if (i == std::string_view::npos) return {c, s.size()};
  Context t = c;
  t.state = State::kJs;
  return {t, i + (block ? 2 : 1)};
}

Step stepOutsideAttr(const Context& c, std::string_view s) {
  switch (c.state) {
    case State::kText:
      return tText(c, s);
    case State::kTag:
      return tTag(c, s);
    case State::kAttrName:
      return tAttrName(c, s);
    case State::kAfterName:
      return tAfterName(c, s);
    case State::kBeforeValue:
      return tBeforeValue(c, s);
    case State::kHtmlComment:
      return tHtmlComment(c, s);
    case State::kRcdata:
    case State::kCss:
      // kRcdata and kCss consume everything, because their only exit is the end tag that step has
      // already cut off.
      return {c, s.size()};
    case State::kJs:
      return tJs(c, s);
    case State::kJsDqStr:
    case State::kJsSqStr:
    case State::kJsRegexp:
      return tJsDelimited(c, s);
    case State::kJsTmplLit:
      return tJsTmplLit(c, s);
    case State::kJsBlockCmt:
    case State::kJsLineCmt:
      return tJsComment(c, s);
    // Attribute states never arrive here, because step sends them to stepInAttr first.
    case State::kAttr:
    case State::kUrl:
    case State::kError:
      break;
  }
  return {errorContext("internal: attribute state without delimiter"), s.size()};
}

// Follows the text of an attribute value (without its delimiter).
Context inValue(Context c, std::string_view v) {
  // Tracks only what later escaping needs. For an address that is whether a '?' or '#' has
  // appeared, or any non-space text; for a script type it is the text so far. For example, the
  // value "/a?x" gives kQueryOrFrag.
  if (c.state == State::kUrl) {
    if (v.find_first_of("#?") != std::string_view::npos) {
      c.url_part = UrlPart::kQueryOrFrag;
    } else if (eatWhiteSpace(v, 0) != v.size() && c.url_part == UrlPart::kNone) {
      c.url_part = UrlPart::kPreQuery;
    }
  } else if (c.attr == Attr::kScriptType) {
    c.type_value.append(v);
  }
  return c;
}

Step stepInAttr(const Context& c, std::string_view s) {
  // The value text before the delimiter updates the context. The delimiter then returns to kTag
  // with the attribute dropped: a quote is consumed, while a space or '>' is left for tTag.
  std::string_view ends = c.delim == Delim::kDoubleQuote   ? "\""
                          : c.delim == Delim::kSingleQuote ? "'"
                                                           : " \t\n\f\r>";
  size_t i = std::min(s.find_first_of(ends), s.size());
  if (c.delim == Delim::kSpaceOrTagEnd) {
    // Parsers disagree on these inside unquoted values; refuse them.
    size_t j = s.substr(0, i).find_first_of("\"'<=`");
    if (j != std::string_view::npos) {
      return {errorContext(std::string("'") + s[j] + "' in unquoted attribute value: " +
                           std::string(s.substr(0, std::min<size_t>(i, 32)))),
              s.size()};
    }
  }
  Context t = inValue(c, s.substr(0, i));
  if (i == s.size()) return {t, s.size()};
  Context tag;
  tag.state = State::kTag;
  tag.element = t.element;
  tag.script_is_markup = t.script_is_markup;
  // The type text can arrive over several spans appended by inValue, so it is judged only when the
  // value ends.
  if (t.attr == Attr::kScriptType) tag.script_is_markup = !IsJsType(t.type_value);
  return {tag, c.delim == Delim::kSpaceOrTagEnd ? i : i + 1};
}

Step step(const Context& c, std::string_view s) {
  // Attribute values are handled first, so an end tag inside a quoted value is not taken as the
  // end of the element.
  if (c.delim != Delim::kNone) return stepInAttr(c, s);
  // In raw-text content the span is cut at the element's end tag, so the content functions never
  // read past it.
  if (c.element != Element::kNone && isContentState(c.state)) {
    size_t i = indexTagEnd(s, endMarker(c.element));
    if (i == 0) return {Context{}, 0};  // "</script" is then read as markup
    if (i != std::string_view::npos) s = s.substr(0, i);
  }
  return stepOutsideAttr(c, s);
}

}  // namespace

// Lower-cases the type, drops parameters after ';' and trims whitespace before the lookup; for
// example " Text/JavaScript; charset=utf-8" becomes "text/javascript". An empty or all-space type
// counts as script.
bool IsJsType(std::string_view type) {
  std::string t = lowerText(type);
  if (size_t semi = t.find(';'); semi != std::string::npos) t.erase(semi);
  size_t b = t.find_first_not_of(kSpace);
  size_t e = t.find_last_not_of(kSpace);
  t = b == std::string::npos ? std::string() : t.substr(b, e - b + 1);
  static const std::array<std::string_view, 22> kJsTypes = {"",
                                                            "application/ecmascript",
                                                            "application/javascript",
                                                            "application/json",
                                                            "application/ld+json",
                                                            "application/x-ecmascript",
                                                            "application/x-javascript",
                                                            "module",
                                                            "text/ecmascript",
                                                            "text/javascript",
                                                            "text/javascript1.0",
                                                            "text/javascript1.1",
                                                            "text/javascript1.2",
                                                            "text/javascript1.3",
                                                            "text/javascript1.4",
                                                            "text/javascript1.5",
                                                            "text/jscript",
                                                            "text/livescript",
                                                            "text/x-ecmascript",
                                                            "text/x-javascript",
                                                            "importmap",
                                                            "speculationrules"};
  return std::find(kJsTypes.begin(), kJsTypes.end(), t) != kJsTypes.end();
}

// Steps until the text is used up or an error occurs. *error_offset gets the start of the span
// whose step failed, not the exact byte.
Context ContextAfterText(Context c, std::string_view text, size_t* error_offset) {
  size_t pos = 0;
  while (pos < text.size() && c.state != State::kError) {
    Step st = step(c, text.substr(pos));
    if (st.c.state == State::kError && error_offset != nullptr) *error_offset = pos;
    c = std::move(st.c);
    pos += st.n;
  }
  return c;
}

}  // namespace tmpl
