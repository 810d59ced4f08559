/*
 * Compiles a parsed template set into flat op lists, one variant for each template and start
 * context it is reached in. The Compiler walks each template's nodes while tracking the escaping
 * context: text moves it on through ContextAfterText, a value takes the escaper of the context it
 * stands in, an {{if}} joins the contexts its branches end in, and a {{template}} call compiles
 * the callee in the caller's context and continues from where the callee ends. Variants are
 * memoised by name and context, and the entry template must end back in HTML text.
 */
#include "utils/tmpl/program.h"

#include <algorithm>
#include <map>
#include <set>

#include "utils/tmpl/context.h"
#include "utils/tmpl/transition.h"

namespace tmpl {

namespace {

// A key that tells contexts apart for the variant table.
std::string contextKey(const Context& c) {
  // One letter per field, 'a' plus the enum value, followed by the type text; the default context
  // gives "aaaaaaa". The error message is not part of the key.
  std::string key;
  for (uint8_t v : {static_cast<uint8_t>(c.state), static_cast<uint8_t>(c.delim),
                    static_cast<uint8_t>(c.url_part), static_cast<uint8_t>(c.js_ctx),
                    static_cast<uint8_t>(c.element), static_cast<uint8_t>(c.attr),
                    static_cast<uint8_t>(c.script_is_markup)}) {
    key.push_back(static_cast<char>('a' + v));
  }
  return key + c.type_value;
}

Op makeOp(Op::Kind kind) {
  Op op;
  op.kind = kind;
  return op;
}

// The escaper for an action in context `c`, and the context after it; or
// false with a message when values cannot be placed there.
bool escaperFor(Context* c, Escaper* escaper, std::string* why) {
  switch (c->state) {
    case State::kText:
    case State::kRcdata:
    case State::kHtmlComment:
      *escaper = Escaper::kHtml;
      return true;
    case State::kAttr:
      // Values in event handler, style, srcset or script type attributes fall through to the
      // unsupported message below.
      if (c->attr != Attr::kNone) break;
      if (c->delim == Delim::kSpaceOrTagEnd) {
        *why = "unquoted attribute value (put the value in quotes)";
        return false;
      }
      *escaper = Escaper::kHtml;
      return true;
    case State::kUrl:
      if (c->delim == Delim::kSpaceOrTagEnd) {
        *why = "unquoted attribute value (put the value in quotes)";
        return false;
      }
      switch (c->url_part) {
        case UrlPart::kNone:
          *escaper = Escaper::kUrlStart;
          // Only the first value of an address passes the scheme filter; any later value in the
          // same address is escaped as path text.
          c->url_part = UrlPart::kPreQuery;
          return true;
        case UrlPart::kPreQuery:
          *escaper = Escaper::kUrlPath;
          return true;
        case UrlPart::kQueryOrFrag:
          *escaper = Escaper::kUrlQuery;
          return true;
        case UrlPart::kUnknown:
          *why = "ambiguous place in an address (branches of a condition differ)";
          return false;
      }
      break;
    case State::kBeforeValue:
      *why = "unquoted attribute value (put the value in quotes)";
      return false;
    case State::kJs:
      *escaper = Escaper::kJsValue;
      // A value in script code stands as an expression, so a '/' right after it is read as
      // division.
      c->js_ctx = JsCtx::kDivOp;
      return true;
    case State::kJsDqStr:
    case State::kJsSqStr:
      *escaper = Escaper::kJsString;
      return true;
    case State::kJsBlockCmt:
    case State::kJsLineCmt:
      *escaper = Escaper::kDrop;
      return true;
    default:
      break;
  }
  *why = "unsupported context: " + c->Describe();
  return false;
}

class Compiler {
 public:
  Compiler(const std::vector<ParsedTemplate>& templates, Program* program)
      : templates_(templates), program_(program) {
    for (const ParsedTemplate& t : templates) by_name_.emplace(t.name, &t);
  }

  bool Run(std::string* error) {
    const ParsedTemplate& entry = templates_.front();
    Context end;
    uint32_t index = 0;
    // The entry is the first template in the set, started in the default HTML text context.
    if (!variant(entry, Context{}, &index, &end, entry.file, 1)) {
      *error = error_;
      return false;
    }
    if (end.state != State::kText) {
      *error = entry.file + ": template ends in a non-text context: " + end.Describe();
      return false;
    }
    // textSize memoises into `sizes`, one slot per variant, where zero means not yet counted.
    std::vector<size_t> sizes(program_->variants.size(), 0);
    program_->size_hint = textSize(0, &sizes);
    return true;
  }

 private:
  struct Done {
    uint32_t index;
    Context end;
  };

  bool fail(const std::string& file, int line, const std::string& message) {
    error_ = file + ":" + std::to_string(line) + ": " + message;
    return false;
  }

  // The variant of template `t` that starts in `start`, compiled on first use.
  // A call from `call_file`:`call_line` that reaches the same template in the
  // same context again would never end, so it is refused.
  bool variant(const ParsedTemplate& t, const Context& start, uint32_t* index, Context* end,
               const std::string& call_file, int call_line) {
    // The NUL keeps the template name from running into the context key.
    const std::string key = t.name + '\0' + contextKey(start);
    if (auto it = done_.find(key); it != done_.end()) {
      *index = it->second.index;
      *end = it->second.end;
      return true;
    }
    // Refused only for the exact name and context still being compiled; the same template reached
    // in another context compiles as a separate variant.
    if (!in_progress_.insert(key).second) {
      return fail(call_file, call_line, "template \"" + t.name + "\" calls itself");
    }
    *index = static_cast<uint32_t>(program_->variants.size());
    // The slot is reserved before compiling so that the index is known at once; callees take later
    // slots, and the ops are moved in once the body is done.
    program_->variants.emplace_back();
    std::vector<Op> ops;
    Context c = start;
    if (!list(t, t.nodes, &c, &ops)) return false;
    program_->variants[*index] = std::move(ops);
    in_progress_.erase(key);
    done_[key] = {*index, c};
    *end = c;
    return true;
  }

  bool list(const ParsedTemplate& t, const std::vector<Node>& nodes, Context* c,
            std::vector<Op>* ops) {
    for (const Node& n : nodes) {
      if (!node(t, n, c, ops)) return false;
    }
    return true;
  }

  bool node(const ParsedTemplate& t, const Node& n, Context* c, std::vector<Op>* ops) {
    switch (n.kind) {
      case Node::Kind::kText:
        return text(t, n, c, ops);
      case Node::Kind::kValue: {
        Op op = makeOp(Op::Kind::kValue);
        // The Program keeps pointers to the parsed expressions, so the template trees must outlive
        // it.
        op.expr = &n.expr;
        std::string why;
        if (c->state == State::kText && (prev_text_.ends_with('<') || prev_text_.ends_with("</"))) {
          // The value would make up a tag name, which the scan cannot follow.
          return fail(t.file, n.line, n.action + " in unsupported context: tag name");
        }
        // Every node other than text clears prev_text_, so the tag-name check only sees text that
        // comes directly before the value.
        prev_text_ = {};
        if (!escaperFor(c, &op.escaper, &why)) return fail(t.file, n.line, n.action + " in " + why);
        ops->push_back(op);
        return true;
      }
      case Node::Kind::kIf:
        return branch(t, n, c, ops);
      case Node::Kind::kTemplate: {
        prev_text_ = {};
        auto it = by_name_.find(n.name);
        if (it == by_name_.end())
          return fail(t.file, n.line, "no such template \"" + n.name + "\"");
        Op op = makeOp(Op::Kind::kCall);
        op.has_arg = n.has_arg;
        op.expr = &n.expr;
        Context end;
        // The callee starts in the caller's current context, and the caller goes on in the context
        // the callee ends in.
        if (!variant(*it->second, *c, &op.target, &end, t.file, n.line)) return false;
        ops->push_back(op);
        *c = end;
        return true;
      }
    }
    return false;
  }

  bool text(const ParsedTemplate& t, const Node& n, Context* c, std::vector<Op>* ops) {
    size_t error_offset = 0;
    Context after = ContextAfterText(*c, n.text, &error_offset);
    if (after.state == State::kError) {
      int line = n.line +
                 static_cast<int>(std::count(n.text.begin(), n.text.begin() + error_offset, '\n'));
      return fail(t.file, line, after.error);
    }
    *c = after;
    prev_text_ = n.text;
    Op op = makeOp(Op::Kind::kText);
    op.text = n.text;
    ops->push_back(op);
    return true;
  }

  bool branch(const ParsedTemplate& t, const Node& n, Context* c, std::vector<Op>* ops) {
    prev_text_ = {};
    // Layout: a JumpUnless to the else part, the then ops, a Jump past the else ops, then the else
    // ops; without an else the JumpUnless targets the op after the then ops. Targets are indexes
    // into this variant's ops.
    const size_t test = ops->size();
    Op cond = makeOp(Op::Kind::kJumpUnless);
    cond.expr = &n.expr;
    ops->push_back(cond);
    Context then_end = *c;
    if (!list(t, n.then_nodes, &then_end, ops)) return false;
    // Without an else branch the false path keeps the start context, which the then branch must
    // match: {{if .x}}<b>{{end}} joins kText with kText, while a tag left open in the then branch
    // gives differing states and fails.
    Context else_end = *c;
    if (!n.else_nodes.empty()) {
      const size_t skip = ops->size();
      ops->push_back(makeOp(Op::Kind::kJump));
      (*ops)[test].target = static_cast<uint32_t>(ops->size());
      if (!list(t, n.else_nodes, &else_end, ops)) return false;
      (*ops)[skip].target = static_cast<uint32_t>(ops->size());
    } else {
      (*ops)[test].target = static_cast<uint32_t>(ops->size());
    }
    Context joined = JoinContexts(then_end, else_end);
    if (joined.state == State::kError) {
      return fail(t.file, n.line, "{{if}} " + joined.error);
    }
    *c = joined;
    prev_text_ = {};
    return true;
  }

  // Bytes of text a render of variant `v` writes, both branches counted.
  size_t textSize(uint32_t v, std::vector<size_t>* memo) {
    if ((*memo)[v] != 0) return (*memo)[v];
    size_t total = 1;  // non-zero marks it computed; no recursion exists here
    for (const Op& op : program_->variants[v]) {
      if (op.kind == Op::Kind::kText) total += op.text.size();
      if (op.kind == Op::Kind::kCall) total += textSize(op.target, memo);
      // Each value adds a fixed 16 bytes; a variant holding the text "ab" and one value sums to 1
      // + 2 + 16 = 19.
      if (op.kind == Op::Kind::kValue) total += 16;
    }
    (*memo)[v] = total;
    return total;
  }

  const std::vector<ParsedTemplate>& templates_;
  Program* program_;
  std::map<std::string, const ParsedTemplate*> by_name_;
  std::map<std::string, Done> done_;
  std::set<std::string> in_progress_;
  std::string error_;
  std::string_view prev_text_;  // the text right before the node being compiled
};

}  // namespace

bool CompileProgram(const std::vector<ParsedTemplate>& templates, Program* program,
                    std::string* error) {
  // Run reads templates_.front(), so an empty set must be refused first.
  if (templates.empty()) {
    *error = "empty template set";
    return false;
  }
  Compiler compiler(templates, program);
  return compiler.Run(error);
}

}  // namespace tmpl
