/*
 * Reads request form fields: FieldOf fetches a value, ParseId and ParseCount accept only plain
 * decimal digits within limits, and ParsePaging builds on both.
 */
#include "model_fields.h"

namespace cloudsim {

std::string FieldOf(const Fields& f, const char* name) {
  auto it = f.find(name);
  return it == f.end() ? std::string() : it->second;
}

bool ParseId(const std::string& text, int64_t* out) {
  // Eighteen digits keep value * 10 within int64_t; leading zeros pass, so "007" gives 7.
  if (text.empty() || text.size() > 18) return false;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  *out = value;
  return true;
}

bool ParseCount(const std::string& text, int low, int high, int* out) {
  int64_t value = 0;
  if (text.size() > 6 || !ParseId(text, &value) || value < low || value > high) return false;
  *out = static_cast<int>(value);
  return true;
}

bool ParsePaging(const Fields& f, int* page, int* pagesize) {
  std::string page_text = FieldOf(f, "page");
  std::string size_text = FieldOf(f, "pagesize");
  *page = 1;
  *pagesize = 10;
  // An empty field keeps its default; a failed parse leaves that output untouched.
  if (!page_text.empty() && !ParseCount(page_text, 1, 100000, page)) return false;
  if (!size_text.empty() && !ParseCount(size_text, 1, 100, pagesize)) return false;
  return true;
}

}  // namespace cloudsim
