/*
 * Chooses a Content-Type for a served file, either from a fixed table of extensions or by sniffing
 * the start of its content. TypeByExtension lowercases the last extension and looks it up in
 * kTypes. DetectContentType tests, in order: HTML signatures matched case-insensitively after
 * leading blanks, then an XML declaration, then the presence of binary control bytes.
 */
#include "utils/webs/content_type.h"

#include <array>
#include <cctype>
#include <utility>

namespace webs {

namespace {

// Keys are lowercase, include the dot and must match exactly, so ".jpeg" has no entry.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes = {{
    {".css", "text/css; charset=utf-8"},
    {".eot", "application/vnd.ms-fontobject"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/x-icon"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".otf", "font/otf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain; charset=utf-8"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
}};

// Tags whose opening, followed by a blank or ">", marks a document as HTML.
constexpr std::array<std::string_view, 17> kHtmlSignatures = {"<!DOCTYPE HTML",
                                                              "<HTML",
                                                              "<HEAD",
                                                              "<SCRIPT",
                                                              "<IFRAME",
                                                              "<H1",
                                                              "<DIV",
                                                              "<FONT",
                                                              "<TABLE",
                                                              "<A",
                                                              "<STYLE",
                                                              "<TITLE",
                                                              "<B",
                                                              "<BODY",
                                                              "<BR",
                                                              "<P",
                                                              "<!--"};

bool isBlank(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool startsWithFold(std::string_view data, std::string_view sig) {
  if (data.size() < sig.size()) return false;
  for (size_t i = 0; i < sig.size(); ++i) {
    // The signatures are uppercase, so each data byte is uppercased before the compare. Signature
    // characters that are not letters, as in "<!--", compare as they are.
    if (std::toupper(static_cast<unsigned char>(data[i])) != sig[i]) return false;
  }
  return true;
}

bool isBinaryByte(unsigned char c) {
  // Tab, LF, FF, CR and ESC are not treated as binary, but VT and the other C0 controls are.
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

}  // namespace

std::string TypeByExtension(std::string_view name) {
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  // A dot that comes before the last slash belongs to a directory, so "a.d/file" has no extension.
  // "x.tar.gz" yields ".gz".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  std::string ext(name.substr(dot));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [known, type] : kTypes) {
    if (known == ext) return std::string(type);
  }
  return "";
}

std::string DetectContentType(std::string_view data) {
  // substr clamps the length, so shorter input is used whole.
  data = data.substr(0, 512);
  std::string_view rest = data;
  while (!rest.empty() && isBlank(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
  for (std::string_view sig : kHtmlSignatures) {
    // A character must follow the signature, so "<html" at the very end of the data does not count
    // as HTML.
    if (startsWithFold(rest, sig) && rest.size() > sig.size() &&
        (rest[sig.size()] == ' ' || rest[sig.size()] == '>')) {
      return "text/html; charset=utf-8";
    }
  }
  // Unlike the HTML signatures, this match is case-sensitive.
  if (rest.starts_with("<?xml")) return "text/xml; charset=utf-8";
  // Scans the whole 512-byte window, leading blanks included.
  for (unsigned char c : data) {
    if (isBinaryByte(c)) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace webs
