/*
 * Parses template source in two passes. splitPieces cuts the source into text and action pieces,
 * applying the "{{- " and " -}}" trim markers and counting lines. TreeBuilder then tokenizes each
 * action, hands the tokens to ExprParser for the expression, and nests the resulting Nodes under
 * the {{if}}s open on its frame stack. ParseTemplate runs both passes and lets Finish reject an
 * {{if}} left without {{end}}; the first failure stops the parse with one "file:line: message".
 */
#include "utils/tmpl/parse.h"

#include <algorithm>

namespace tmpl {

namespace {

bool isSpace(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n';
}
bool isIdentChar(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
         ch == '_';
}

int countLines(std::string_view s) {
  return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

// One piece of a template: text, or the inside of an action.
struct Piece {
  bool is_action = false;
  std::string_view body;  // text, or the action without delimiters and trim markers
  std::string_view raw;   // the action as written, "{{ ... }}"
  int line = 0;
};

// Finds the "}}" that closes an action whose inside starts at `from`,
// skipping quoted texts and comments. Returns npos when there is none.
size_t findActionEnd(std::string_view s, size_t from) {
  size_t i = from;
  while (i < s.size() && isSpace(s[i])) ++i;
  if (s.substr(i).starts_with("/*")) {
    size_t close = s.find("*/", i + 2);
    if (close == std::string_view::npos) return close;
    return s.find("}}", close + 2);
  }
  // Outside comments the scan stops at the first "}}" that is not inside a "..." or `...` text; a
  // single quote has no special meaning here.
  for (i = from; i + 1 < s.size(); ++i) {
    char ch = s[i];
    if (ch == '"' || ch == '`') {
      for (++i; i < s.size() && s[i] != ch; ++i) {
        if (ch != '"') continue;  // raw `...` texts have no escapes and may span lines
        // A double-quoted text may not cross a line, and a backslash skips the byte after it, so
        // \" does not close the text.
        if (s[i] == '\n') return std::string_view::npos;
        if (s[i] == '\\' && ++i == s.size()) return std::string_view::npos;
      }
      if (i >= s.size()) return std::string_view::npos;
    } else if (ch == '}' && s[i + 1] == '}') {
      return i;
    }
  }
  return std::string_view::npos;
}

// Appends the pieces of `s` in order and leaves out text pieces that are empty after trimming;
// `line` tracks the line on which `pos` lies.
bool splitPieces(std::string_view file, std::string_view s, std::vector<Piece>* pieces,
                 std::string* error) {
  size_t pos = 0;
  int line = 1;
  bool trim_next = false;
  while (true) {
    size_t open = s.find("{{", pos);
    std::string_view text = s.substr(pos, open == std::string_view::npos ? s.npos : open - pos);
    int text_line = line;
    // Counted before any trimming, so `line` stays right for the action that follows.
    line += countLines(text);
    if (trim_next) {
      size_t keep = 0;
      while (keep < text.size() && isSpace(text[keep])) ++keep;
      // Trimming leading white space can drop newlines, so the piece's line moves down by their
      // count: "\n\nb" after " -}}" becomes "b", two lines further down.
      text_line += countLines(text.substr(0, keep));
      text.remove_prefix(keep);
    }
    // A trim marker needs white space after the dash, so in "{{-3}}" the text is kept and the dash
    // stays part of the action.
    const bool trim_before = open != std::string_view::npos && open + 3 < s.size() &&
                             s[open + 2] == '-' && isSpace(s[open + 3]);
    if (trim_before) {
      while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    }
    if (!text.empty()) pieces->push_back({false, text, {}, text_line});
    if (open == std::string_view::npos) return true;

    // The inside starts after "{{", or after "{{-" when trimming, which leaves the following blank
    // in the body.
    size_t inner = open + (trim_before ? 3 : 2);
    size_t close = findActionEnd(s, inner);
    if (close == std::string_view::npos) {
      *error = std::string(file) + ":" + std::to_string(line) + ": unclosed action";
      return false;
    }
    std::string_view body = s.substr(inner, close - inner);
    // A closing marker is a dash preceded by white space at the end of the inside; only the dash
    // is removed here, and the white space after "}}" is trimmed from the next text.
    trim_next = body.size() >= 2 && body.back() == '-' && isSpace(body[body.size() - 2]);
    if (trim_next) body.remove_suffix(1);
    pieces->push_back({true, body, s.substr(open, close + 2 - open), line});
    line += countLines(s.substr(open, close - open));
    pos = close + 2;
  }
}

// Tokens of an action's inside.
struct Token {
  enum class Kind { kField, kIdent, kString, kOpen, kClose, kEnd };
  Kind kind = Kind::kEnd;
  std::string text;  // kField: ".a.b"; kIdent: the word; kString: the unquoted text
};

// `quoted` still has its quotes. A `...` text is taken as it stands; a "..." text has its
// backslash escapes resolved, and any escape other than the six listed fails.
bool unquote(std::string_view quoted, std::string* out, std::string* error) {
  if (quoted.front() == '`') {
    out->assign(quoted.substr(1, quoted.size() - 2));
    return true;
  }
  for (size_t i = 1; i + 1 < quoted.size(); ++i) {
    char ch = quoted[i];
    if (ch != '\\') {
      out->push_back(ch);
      continue;
    }
    switch (quoted[++i]) {
      case 'n':
        out->push_back('\n');
        break;
      case 't':
        out->push_back('\t');
        break;
      case 'r':
        out->push_back('\r');
        break;
      case '\\':
        out->push_back('\\');
        break;
      case '"':
        out->push_back('"');
        break;
      case '\'':
        out->push_back('\'');
        break;
      default:
        *error = "unknown escape sequence in " + std::string(quoted);
        return false;
    }
  }
  return true;
}

// On success the token list always ends with kEnd, which lets the callers look one token ahead, as
// at tokens[1], without a bounds check.
bool tokenize(std::string_view s, std::vector<Token>* tokens, std::string* error) {
  size_t i = 0;
  while (i < s.size()) {
    char ch = s[i];
    if (isSpace(ch)) {
      ++i;
    } else if (ch == '(' || ch == ')') {
      tokens->push_back({ch == '(' ? Token::Kind::kOpen : Token::Kind::kClose, std::string(1, ch)});
      ++i;
    } else if (ch == '"' || ch == '`') {
      size_t j = i + 1;
      while (j < s.size() && s[j] != ch) j += (ch == '"' && s[j] == '\\') ? 2 : 1;
      if (j >= s.size()) {
        *error = "unterminated text literal";
        return false;
      }
      Token t{Token::Kind::kString, {}};
      if (!unquote(s.substr(i, j + 1 - i), &t.text, error)) return false;
      tokens->push_back(std::move(t));
      i = j + 1;
    } else if (ch == '.') {
      size_t j = i + 1;
      while (j < s.size() && (isIdentChar(s[j]) || s[j] == '.')) ++j;
      std::string field(s.substr(i, j - i));
      // "." alone is the dot; a longer name may not end in a dot or hold an empty step, so ".a.b"
      // passes while ".a." and "..a" fail.
      if (field.size() > 1 && (field.back() == '.' || field.find("..") != std::string::npos)) {
        *error = "bad field name " + field;
        return false;
      }
      tokens->push_back({Token::Kind::kField, field});
      i = j;
    } else if (isIdentChar(ch)) {
      size_t j = i;
      while (j < s.size() && isIdentChar(s[j])) ++j;
      tokens->push_back({Token::Kind::kIdent, std::string(s.substr(i, j - i))});
      i = j;
    } else {
      *error = std::string("unexpected '") + ch + "' in action";
      return false;
    }
  }
  tokens->push_back({Token::Kind::kEnd, {}});
  return true;
}

// Recursive-descent parser of the expressions of one action.
class ExprParser {
 public:
  ExprParser(std::vector<Token> tokens, size_t start) : tokens_(std::move(tokens)), pos_(start) {}

  bool AtEnd() const { return tokens_[pos_].kind == Token::Kind::kEnd; }

  // A command: a function with its arguments, or one operand.
  bool Command(Expr* out, std::string* error) {
    // A word starts a call that takes every following operand up to the end of the action or a
    // closing parenthesis; the number of arguments is checked only after all are read.
    const Token& t = tokens_[pos_];
    if (t.kind == Token::Kind::kIdent) {
      Expr::Func func;
      if (!funcNamed(t.text, &func)) {
        *error = "function \"" + t.text + "\" not defined";
        return false;
      }
      ++pos_;
      out->kind = Expr::Kind::kCall;
      out->func = func;
      while (tokens_[pos_].kind != Token::Kind::kEnd && tokens_[pos_].kind != Token::Kind::kClose) {
        Expr arg;
        if (!Operand(&arg, error)) return false;
        out->args.push_back(std::move(arg));
      }
      return checkArity(t.text, *out, error);
    }
    // Anything else is one operand, so in ".a .b" only ".a" is taken and the caller finds tokens
    // left over.
    return Operand(out, error);
  }

  bool Operand(Expr* out, std::string* error) {
    // Not const: a text literal's contents are moved out of the token, which the parser has then
    // passed.
    Token& t = tokens_[pos_];
    switch (t.kind) {
      case Token::Kind::kField:
        ++pos_;
        if (t.text == ".") {
          out->kind = Expr::Kind::kDot;
          return true;
        }
        out->kind = Expr::Kind::kField;
        // Splits the field at its dots, skipping the leading one: ".a.b" gives b=1, e=2 for "a",
        // then b=3, e=4 for "b", and stops at b=5.
        for (size_t b = 1; b <= t.text.size();) {
          size_t e = std::min(t.text.find('.', b), t.text.size());
          out->path.push_back(t.text.substr(b, e - b));
          b = e + 1;
        }
        return true;
      case Token::Kind::kString:
        ++pos_;
        out->kind = Expr::Kind::kString;
        out->text = std::move(t.text);
        return true;
      case Token::Kind::kOpen:
        ++pos_;
        // A parenthesised call is parsed as a command and must be followed by its ')'; deeper
        // parentheses recurse through Operand.
        if (!Command(out, error)) return false;
        if (tokens_[pos_].kind != Token::Kind::kClose) {
          *error = "unclosed parenthesis";
          return false;
        }
        ++pos_;
        return true;
      // A bare function name in argument position is refused instead of being called with no
      // arguments.
      case Token::Kind::kIdent:
        *error = "function \"" + t.text + "\" must be in parentheses when used as an argument";
        return false;
      default:
        *error = "missing value";
        return false;
    }
  }

 private:
  static bool funcNamed(const std::string& name, Expr::Func* func) {
    if (name == "eq")
      *func = Expr::Func::kEq;
    else if (name == "ne")
      *func = Expr::Func::kNe;
    else if (name == "not")
      *func = Expr::Func::kNot;
    else if (name == "and")
      *func = Expr::Func::kAnd;
    else if (name == "or")
      *func = Expr::Func::kOr;
    else
      return false;
    return true;
  }

  // eq takes two or more arguments, ne exactly two, not one, and and/or at least one.
  static bool checkArity(const std::string& name, const Expr& call, std::string* error) {
    size_t n = call.args.size();
    bool ok = true;
    switch (call.func) {
      case Expr::Func::kEq:
        ok = n >= 2;
        break;
      case Expr::Func::kNe:
        ok = n == 2;
        break;
      case Expr::Func::kNot:
        ok = n == 1;
        break;
      case Expr::Func::kAnd:
      case Expr::Func::kOr:
        ok = n >= 1;
        break;
    }
    if (!ok) *error = "wrong number of arguments for " + name;
    return ok;
  }

  std::vector<Token> tokens_;
  size_t pos_;
};

// Builds the tree from the pieces; keeps the open {{if}}s on a stack.
class TreeBuilder {
 public:
  // The root list forms the bottom frame, which has no {{if}} and is never popped, since endAction
  // refuses an {{end}} when only this frame is left.
  TreeBuilder(std::string_view file, std::vector<Node>* root) : file_(file) {
    frames_.push_back({root, nullptr, false, false});
  }

  bool Add(const Piece& p, std::string* error) {
    if (!p.is_action) {
      Node n;
      n.kind = Node::Kind::kText;
      n.line = p.line;
      n.text = p.body;
      frames_.back().list->push_back(std::move(n));
      return true;
    }
    // Messages from action() get the file and the piece's line put in front.
    std::string message;
    if (!action(p, &message)) {
      *error = std::string(file_) + ":" + std::to_string(p.line) + ": " + message;
      return false;
    }
    return true;
  }

  bool Finish(std::string* error) {
    if (frames_.size() == 1) return true;
    // Reports the innermost {{if}} still open; after {{else if}} that is the node the else-if
    // opened.
    const Node* open = frames_.back().if_node;
    *error = std::string(file_) + ":" + std::to_string(open->line) +
             ": unexpected end of template: " + open->action + " has no {{end}}";
    return false;
  }

 private:
  // One frame per open branch; nodes are always appended to the list of the top frame.
  struct Frame {
    std::vector<Node>* list;
    Node* if_node;  // the {{if}} whose branch `list` is
    bool in_else;   // `list` is the else branch
    bool chained;   // opened by {{else if}}: closed by the same {{end}}
  };

  bool action(const Piece& p, std::string* error) {
    std::string_view body = p.body;
    size_t b = 0;
    while (b < body.size() && isSpace(body[b])) ++b;
    // A comment produces no node, but apart from trailing white space it must close right before
    // the delimiter.
    if (body.substr(b).starts_with("/*")) {
      std::string_view rest = body.substr(b);
      while (!rest.empty() && isSpace(rest.back())) rest.remove_suffix(1);
      if (!rest.ends_with("*/")) {
        *error = "comment ends before closing delimiter";
        return false;
      }
      return true;
    }
    std::vector<Token> tokens;
    if (!tokenize(body, &tokens, error)) return false;
    if (tokens[0].kind == Token::Kind::kEnd) {
      *error = "missing value for command";
      return false;
    }
    if (tokens[0].kind == Token::Kind::kIdent) {
      const std::string& word = tokens[0].text;
      if (word == "if") return openIf(p, std::move(tokens), 1, false, error);
      if (word == "else") return elseAction(p, std::move(tokens), error);
      if (word == "end") return endAction(tokens, error);
      if (word == "template") return templateAction(p, std::move(tokens), error);
      // Caught here because these words would otherwise reach ExprParser and fail as undefined
      // functions.
      if (word == "range" || word == "with" || word == "define" || word == "block" ||
          word == "break" || word == "continue") {
        *error = "{{" + word + "}} is not supported";
        return false;
      }
    }
    Node n;
    n.kind = Node::Kind::kValue;
    n.line = p.line;
    n.action = std::string(p.raw);
    ExprParser parser(std::move(tokens), 0);
    if (!parser.Command(&n.expr, error)) return false;
    // Leftover tokens mean more than one command was written, as in {{.a .b}}.
    if (!parser.AtEnd()) {
      *error = "unexpected text after the value in " + n.action;
      return false;
    }
    frames_.back().list->push_back(std::move(n));
    return true;
  }

  // `start` indexes the token after "if", or after "else if"; `chained` marks a frame that the
  // {{end}} of the outer {{if}} closes too.
  bool openIf(const Piece& p, std::vector<Token> tokens, size_t start, bool chained,
              std::string* error) {
    Node n;
    n.kind = Node::Kind::kIf;
    n.line = p.line;
    n.action = std::string(p.raw);
    ExprParser parser(std::move(tokens), start);
    if (parser.AtEnd()) {
      *error = "missing condition in {{if}}";
      return false;
    }
    if (!parser.Command(&n.expr, error)) return false;
    if (!parser.AtEnd()) {
      *error = "unexpected text after the condition in " + n.action;
      return false;
    }
    // The new frame points into this list's last node; the pointers stay valid because only the
    // top frame's list is appended to until that frame is popped.
    std::vector<Node>* list = frames_.back().list;
    list->push_back(std::move(n));
    Node* node = &list->back();
    frames_.push_back({&node->then_nodes, node, false, chained});
    return true;
  }

  bool elseAction(const Piece& p, std::vector<Token> tokens, std::string* error) {
    Frame& f = frames_.back();
    // Refuses an {{else}} at the top level and a second {{else}} for the same {{if}}.
    if (f.if_node == nullptr || f.in_else) {
      *error = "unexpected {{else}}";
      return false;
    }
    f.list = &f.if_node->else_nodes;
    f.in_else = true;
    if (tokens[1].kind == Token::Kind::kEnd) return true;
    // {{else if P}} opens a nested {{if}} inside the else branch: {{if A}}..{{else if B}}..{{end}}
    // leaves one frame for A, now in its else branch, and one chained frame for B.
    if (tokens[1].kind == Token::Kind::kIdent && tokens[1].text == "if") {
      return openIf(p, std::move(tokens), 2, true, error);
    }
    *error = "unexpected text after {{else}}";
    return false;
  }

  bool endAction(const std::vector<Token>& tokens, std::string* error) {
    if (tokens[1].kind != Token::Kind::kEnd) {
      *error = "unexpected text after {{end}}";
      return false;
    }
    if (frames_.size() == 1) {
      *error = "unexpected {{end}}";
      return false;
    }
    while (frames_.back().chained) frames_.pop_back();
    // The loop above has removed the frames opened by {{else if}}; this removes the frame of the
    // {{if}} that began the chain, so one {{end}} closes all of it.
    frames_.pop_back();
    return true;
  }

  bool templateAction(const Piece& p, std::vector<Token> tokens, std::string* error) {
    // The name must be a text literal: {{template "row" .item}} calls "row" with .item, and
    // {{template "row"}} calls it with no argument.
    if (tokens[1].kind != Token::Kind::kString) {
      *error = "{{template}} needs a quoted template name";
      return false;
    }
    Node n;
    n.kind = Node::Kind::kTemplate;
    n.line = p.line;
    n.action = std::string(p.raw);
    n.name = tokens[1].text;
    ExprParser parser(std::move(tokens), 2);
    if (!parser.AtEnd()) {
      n.has_arg = true;
      if (!parser.Command(&n.expr, error)) return false;
      if (!parser.AtEnd()) {
        *error = "unexpected text after the argument in " + n.action;
        return false;
      }
    }
    frames_.back().list->push_back(std::move(n));
    return true;
  }

  std::string_view file_;
  std::vector<Frame> frames_;
};

}  // namespace

// The pieces hold views into `text`, and so do the text nodes built from them.
bool ParseTemplate(std::string_view file, std::string_view text, std::vector<Node>* nodes,
                   std::string* error) {
  std::vector<Piece> pieces;
  if (!splitPieces(file, text, &pieces, error)) return false;
  TreeBuilder builder(file, nodes);
  for (const Piece& p : pieces) {
    if (!builder.Add(p, error)) return false;
  }
  return builder.Finish(error);
}

}  // namespace tmpl
