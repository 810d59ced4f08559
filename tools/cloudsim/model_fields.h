// Field readers shared by the model's operation files.
#pragma once

#include <cstdint>
#include <string>

#include "form.h"

namespace cloudsim {

inline constexpr int64_t kSecondsPerDay = 86400;

// The field's value, or "" when absent.
std::string FieldOf(const Fields& f, const char* name);
// Parses 1 to 18 decimal digits; false for anything else.
bool ParseId(const std::string& text, int64_t* out);
// Parses a small whole number within [low, high]; false otherwise.
bool ParseCount(const std::string& text, int low, int high, int* out);
// Reads "page" and "pagesize" with defaults 1 and 10; false when malformed.
bool ParsePaging(const Fields& f, int* page, int* pagesize);

}  // namespace cloudsim
