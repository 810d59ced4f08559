// The action syntax of the page templates, parsed into a tree.
//
// Actions stand between "{{" and "}}":
//   {{.key}} {{.a.b}} {{.}}                 a value of the data
//   {{"text"}}                              a text literal
//   {{eq A B...}} {{ne A B}} {{not A}}      comparisons (true/false)
//   {{and A B...}} {{or A B...}}            the first falsy / truthy argument
//   {{if P}} ... {{else if P}} ... {{else}} ... {{end}}
//   {{template "name"}} {{template "name" P}}
//   {{/* a comment */}}
// where an argument is a value, a text literal or a parenthesised call.
// "{{- " removes the white space before the action, " -}}" the white space
// after it. Everything outside actions is kept byte for byte.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tmpl {

struct Expr {
  enum class Kind { kDot, kField, kString, kCall };
  enum class Func { kEq, kNe, kNot, kAnd, kOr };

  Kind kind = Kind::kDot;
  std::vector<std::string> path;  // kField: ".a.b" -> {"a", "b"}
  std::string text;               // kString
  Func func = Func::kEq;          // kCall
  std::vector<Expr> args;         // kCall
};

struct Node {
  enum class Kind { kText, kValue, kIf, kTemplate };

  Kind kind = Kind::kText;
  int line = 0;           // where the text or action starts
  std::string_view text;  // kText: a view into the template's source
  std::string action;     // the action as written, for messages
  Expr expr;              // kValue; kIf: the condition; kTemplate: the argument
  bool has_arg = false;   // kTemplate: an argument was given
  std::string name;       // kTemplate: the template called
  std::vector<Node> then_nodes;
  std::vector<Node> else_nodes;
};

// Parses `text`. Node texts are views into `text`, which must outlive them.
// On failure returns false and sets *error to "file:line: message".
bool ParseTemplate(std::string_view file, std::string_view text, std::vector<Node>* nodes,
                   std::string* error);

}  // namespace tmpl
