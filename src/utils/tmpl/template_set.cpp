/*
 * Runs a compiled Program against JSON data. Parse builds an Impl that owns the sources, the
 * parsed templates and the program compiled from them; the program is declared last because it
 * points into the templates. Execute starts the interpreter at variant 0. run walks one variant's
 * ops with a program counter, eval turns expressions into Val results that point into the data
 * instead of copying it, and writeValue applies the escaper chosen at compile time. A kCall op
 * recurses into run with new data, so nested template calls use the C++ stack.
 */
#include "utils/tmpl/template_set.h"

#include <set>

#include "utils/tmpl/escapers.h"
#include "utils/tmpl/program.h"

namespace tmpl {

namespace {

// The result of evaluating an expression. Values of the data are referred
// to, not copied.
struct Val {
  // kAbsent comes from a missed lookup or an unknown function; it is falsy and its text form is
  // empty.
  enum class Kind { kAbsent, kJson, kText, kBool };
  Kind kind = Kind::kAbsent;
  // Set only for kJson; it points at data that lives at least as long as the current run.
  const utils::Json* json = nullptr;
  // Set only for kText; it points at the literal text held by the parsed expression.
  std::string_view text;
  bool b = false;
};

Val jsonVal(const utils::Json* j) {
  return {Val::Kind::kJson, j, {}, false};
}
Val boolVal(bool b) {
  return {Val::Kind::kBool, nullptr, {}, b};
}

// The text form of a value; `scratch` holds it when it has to be made.
std::string_view textOf(const Val& v, std::string* scratch) {
  switch (v.kind) {
    case Val::Kind::kAbsent:
      return {};
    case Val::Kind::kText:
      return v.text;
    case Val::Kind::kBool:
      return v.b ? "true" : "false";
    case Val::Kind::kJson:
      if (v.json->is_string()) return v.json->get_ref<const std::string&>();
      *scratch = utils::GetInterfaceToString(*v.json);
      return *scratch;
  }
  return {};
}

// Follows the data's type: false, zero, empty strings, empty arrays and objects, null and absent
// values are all falsy.
bool truthy(const Val& v) {
  switch (v.kind) {
    case Val::Kind::kAbsent:
      return false;
    case Val::Kind::kText:
      return !v.text.empty();
    case Val::Kind::kBool:
      return v.b;
    case Val::Kind::kJson:
      break;
  }
  const utils::Json& j = *v.json;
  switch (j.type()) {
    case utils::Json::value_t::boolean:
      return j.get<bool>();
    case utils::Json::value_t::number_integer:
      return j.get<int64_t>() != 0;
    case utils::Json::value_t::number_unsigned:
      return j.get<uint64_t>() != 0;
    case utils::Json::value_t::number_float:
      return j.get<double>() != 0;
    case utils::Json::value_t::string:
      return !j.get_ref<const std::string&>().empty();
    case utils::Json::value_t::array:
    case utils::Json::value_t::object:
      return !j.empty();
    default:
      return false;
  }
}

// Values compare by their text forms: the site map's values are read as text
// everywhere, and an absent key equals the empty text.
bool equalVals(const Val& a, const Val& b) {
  // Each side gets its own scratch buffer, because both views must stay valid until the comparison
  // is made.
  std::string sa, sb;
  return textOf(a, &sa) == textOf(b, &sb);
}

// Walks the path keys starting from dot. A non-object on the way or a missing key gives kAbsent,
// so {{.a.b}} on {"a": 3} renders empty. An empty path returns dot itself.
Val lookup(const std::vector<std::string>& path, const utils::Json& dot) {
  const utils::Json* cur = &dot;
  for (const std::string& key : path) {
    if (!cur->is_object()) return {};
    auto it = cur->find(key);
    if (it == cur->end()) return {};
    cur = &*it;
  }
  return jsonVal(cur);
}

Val eval(const Expr& e, const utils::Json& dot) {
  switch (e.kind) {
    case Expr::Kind::kDot:
      return jsonVal(&dot);
    case Expr::Kind::kField:
      return lookup(e.path, dot);
    case Expr::Kind::kString:
      return {Val::Kind::kText, nullptr, e.text, false};
    case Expr::Kind::kCall:
      break;
  }
  switch (e.func) {
    case Expr::Func::kEq:
    case Expr::Func::kNe: {
      // The first argument is compared with each later one, stopping at the first match: eq a b c
      // is true when a equals b or c. With one argument, equal stays false, so eq gives false and
      // ne gives true.
      Val first = eval(e.args[0], dot);
      bool equal = false;
      for (size_t i = 1; i < e.args.size() && !equal; ++i)
        equal = equalVals(first, eval(e.args[i], dot));
      return boolVal(e.func == Expr::Func::kEq ? equal : !equal);
    }
    case Expr::Func::kNot:
      return boolVal(!truthy(eval(e.args[0], dot)));
    case Expr::Func::kAnd:
    case Expr::Func::kOr: {
      // Returns the first argument whose truthiness settles the result (falsy for and, truthy for
      // or), or else the last one. An empty argument list leaves v as kAbsent.
      const bool want = e.func == Expr::Func::kOr;
      Val v;
      for (const Expr& arg : e.args) {
        v = eval(arg, dot);
        if (truthy(v) == want) return v;
      }
      return v;
    }
  }
  return {};
}

// Text and bool values are wrapped in a temporary Json so that JsValueEscape always receives JSON;
// an absent value is passed as nullptr.
void writeJsValue(const Val& v, std::string* out) {
  switch (v.kind) {
    case Val::Kind::kAbsent:
      JsValueEscape(nullptr, out);
      return;
    case Val::Kind::kJson:
      JsValueEscape(v.json, out);
      return;
    case Val::Kind::kText: {
      utils::Json j = std::string(v.text);
      JsValueEscape(&j, out);
      return;
    }
    case Val::Kind::kBool: {
      utils::Json j = v.b;
      JsValueEscape(&j, out);
      return;
    }
  }
}

// kDrop writes nothing and kJsValue writes the JSON form; every other escaper works on the text
// form. HTML and script-string escapes append straight to out. The three address escapers build
// into url, and that result is then HTML-escaped because the address sits inside an attribute.
void writeValue(const Val& v, Escaper escaper, std::string* out) {
  if (escaper == Escaper::kDrop) return;
  if (escaper == Escaper::kJsValue) return writeJsValue(v, out);
  std::string scratch;
  std::string_view s = textOf(v, &scratch);
  std::string url;
  switch (escaper) {
    case Escaper::kHtml:
      HtmlEscape(s, out);
      return;
    case Escaper::kJsString:
      JsStringEscape(s, out);
      return;
    case Escaper::kUrlStart:
      // Only the start of an address is checked by IsSafeUrl. An unsafe value is replaced whole by
      // kUnsafeUrlPlaceholder before it is normalised.
      UrlNormalize(IsSafeUrl(s) ? s : kUnsafeUrlPlaceholder, &url);
      break;
    case Escaper::kUrlPath:
      UrlNormalize(s, &url);
      break;
    case Escaper::kUrlQuery:
      UrlQueryEscape(s, &url);
      break;
    default:
      return;
  }
  HtmlEscape(url, out);
}

}  // namespace

// Members are destroyed in reverse order, so the program goes before the templates it points into.
struct TemplateSet::Impl {
  std::vector<Source> sources;
  std::vector<ParsedTemplate> templates;
  Program program;

  // Interprets one variant. pc is advanced before the op runs, so jump targets are absolute
  // indexes, and a target equal to ops.size() ends the variant.
  void run(uint32_t variant, const utils::Json& dot, std::string* out) const {
    const std::vector<Op>& ops = program.variants[variant];
    size_t pc = 0;
    while (pc < ops.size()) {
      const Op& op = ops[pc++];
      switch (op.kind) {
        case Op::Kind::kText:
          out->append(op.text);
          break;
        case Op::Kind::kValue:
          writeValue(eval(*op.expr, dot), op.escaper, out);
          break;
        case Op::Kind::kJumpUnless:
          // Only a falsy value jumps. A truthy one falls through to the next op, which is the
          // start of the {{if}} body.
          if (!truthy(eval(*op.expr, dot))) pc = op.target;
          break;
        case Op::Kind::kJump:
          pc = op.target;
          break;
        case Op::Kind::kCall:
          call(op, dot, out);
          break;
      }
    }
  }

  void call(const Op& op, const utils::Json& dot, std::string* out) const {
    if (!op.has_arg) return run(op.target, utils::Json(), out);
    // A JSON result is passed on by reference. Text and bool results are wrapped in a temporary
    // Json that lives until the callee's run returns.
    Val v = eval(*op.expr, dot);
    switch (v.kind) {
      case Val::Kind::kJson:
        return run(op.target, *v.json, out);
      case Val::Kind::kText:
        return run(op.target, utils::Json(std::string(v.text)), out);
      case Val::Kind::kBool:
        return run(op.target, utils::Json(v.b), out);
      case Val::Kind::kAbsent:
        return run(op.target, utils::Json(), out);
    }
  }
};

TemplateSet::TemplateSet(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TemplateSet::~TemplateSet() = default;

// Sources are parsed in order, and the first error ends the whole parse. A duplicate name is
// refused before its text is parsed. Compilation starts only after every template has parsed.
std::shared_ptr<const TemplateSet> TemplateSet::Parse(std::vector<Source> sources,
                                                      std::string* error) {
  auto impl = std::make_unique<Impl>();
  impl->sources = std::move(sources);
  std::set<std::string> names;
  for (const Source& s : impl->sources) {
    ParsedTemplate t;
    t.name = s.name;
    // An empty file falls back to the name, so error messages always have a file part.
    t.file = s.file.empty() ? s.name : s.file;
    if (!names.insert(s.name).second) {
      *error = t.file + ": template \"" + s.name + "\" defined twice";
      return nullptr;
    }
    if (!ParseTemplate(t.file, s.text, &t.nodes, error)) return nullptr;
    impl->templates.push_back(std::move(t));
  }
  if (!CompileProgram(impl->templates, &impl->program, error)) return nullptr;
  // Uses new rather than make_shared because the constructor is private.
  return std::shared_ptr<const TemplateSet>(new TemplateSet(std::move(impl)));
}

void TemplateSet::Execute(const utils::Json& data, std::string* out) const {
  // The reservation adds to the bytes already in *out, because Execute appends rather than
  // overwrites.
  out->reserve(out->size() + impl_->program.size_hint);
  impl_->run(0, data, out);
}

std::string TemplateSet::Render(const utils::Json& data) const {
  std::string out;
  Execute(data, &out);
  return out;
}

const std::string& TemplateSet::name() const {
  return impl_->templates.front().name;
}

}  // namespace tmpl
