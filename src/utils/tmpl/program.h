// The compiled form of a template set: flat lists of operations, one per
// template and starting context ("variant"), with the escaper of every value
// already chosen. Built once by CompileProgram, then only read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/tmpl/parse.h"

namespace tmpl {

enum class Escaper : uint8_t {
  kHtml,      // HTML text, title/textarea text, quoted attribute values
  kUrlStart,  // start of an address: scheme filter, normalise, HTML-escape
  kUrlPath,   // later in an address before "?": normalise, HTML-escape
  kUrlQuery,  // after "?" or "#": query-escape, HTML-escape
  kJsString,  // inside a quoted script string
  kJsValue,   // script code outside strings: a JSON value
  kDrop,      // inside a script comment: nothing is written
};

struct Op {
  enum class Kind : uint8_t {
    kText,        // append `text`
    kValue,       // evaluate `expr`, escape it with `escaper`, append
    kJumpUnless,  // evaluate `expr`; when it is falsy continue at `target`
    kJump,        // continue at `target`
    kCall,        // run variant `target` with `expr` (or the same data) as data
  };
  Kind kind = Kind::kText;
  Escaper escaper = Escaper::kHtml;
  bool has_arg = false;  // kCall: evaluate `expr` for the callee's data
  uint32_t target = 0;
  std::string_view text;
  const Expr* expr = nullptr;
};

struct Program {
  std::vector<std::vector<Op>> variants;  // variants[0] is the entry template
  size_t size_hint = 0;                   // bytes of text of one render, both branches counted
};

// A parsed template of a set.
struct ParsedTemplate {
  std::string name;  // how {{template}} names it
  std::string file;  // how error messages name it
  std::vector<Node> nodes;
};

// Escapes `templates` (the first is the entry) into `program`. The program
// points into `templates`, which must outlive it unchanged. On failure
// returns false with *error "file:line: message".
bool CompileProgram(const std::vector<ParsedTemplate>& templates, Program* program,
                    std::string* error);

}  // namespace tmpl
