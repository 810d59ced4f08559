// A small HTML tokenizer that follows the escaping context across the text
// of a template (the markup between actions).
//
// It knows tags and attributes, quoted and unquoted attribute values, address
// attributes, comments, the raw-text elements script, style, title and
// textarea, and inside script elements of a script type the strings,
// comments, regular expression literals and template literals of the code.
// A script element whose type is not a script type (for example
// "text/html", used for client-side templates) holds ordinary markup.
//
// Limits (kept on purpose, the templates do not need more): attribute values
// are not entity-decoded before they are scanned; "${...}" inside a template
// literal is not followed, so a backquote inside such an expression ends the
// literal early; a "/" whose meaning depends on text split by an action is
// guessed from the text before it.
#pragma once

#include <cstddef>
#include <string_view>

#include "utils/tmpl/context.h"

namespace tmpl {

// The context after `text`, starting in `c`. On malformed markup the result
// has State::kError and a message in `error`, and `*error_offset` (when
// given) is set to where in `text` the scan stopped.
Context ContextAfterText(Context c, std::string_view text, size_t* error_offset = nullptr);

// True for the values of a script element's type attribute that make its
// content script code (the empty text included).
bool IsJsType(std::string_view type);

}  // namespace tmpl
