// The 25-digit number of a top-up order, made from the local time and four
// random draws.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace httpweb {

// `local_time` is "YYYY-MM-DD HH:MM:SS". Draws `random_digits(n)` with n = 1,
// 2, 1 and 4, in that order: the first stands in for both hyphens, the
// second for both colons, the third for the blank, and the fourth is
// appended. Returns "" when `local_time` is not of that form.
std::string BuildOrderNumber(const std::string& local_time,
                             const std::function<std::string(int)>& random_digits);

// The order number for now, with the process-wide random digits.
std::string NewOrderNumber();

}  // namespace httpweb
