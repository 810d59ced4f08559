/*
 * Builds top-up order numbers from the local time by swapping its separators for random digits and
 * adding a random tail. NewOrderNumber supplies the current time and the process-wide random
 * source.
 */
#include "httpweb/order_number.h"

#include <ctime>

#include "utils/values.h"

namespace httpweb {

std::string BuildOrderNumber(const std::string& local_time,
                             const std::function<std::string(int)>& random_digits) {
  // Positions of the separators in "YYYY-MM-DD HH:MM:SS".
  if (local_time.size() != 19 || local_time[4] != '-' || local_time[7] != '-' ||
      local_time[10] != ' ' || local_time[13] != ':' || local_time[16] != ':') {
    // A malformed time returns before any random draw is made.
    return "";
  }
  // Draws happen in the documented order 1, 2, 1, 4, so a scripted source sees them in that order.
  const std::string date_sep = random_digits(1);
  const std::string time_sep = random_digits(2);
  const std::string middle = random_digits(1);
  const std::string tail = random_digits(4);
  std::string out;
  // Given draws of n characters each: 4+1+2+1+2 for the date, 1 in the middle, 2+2+2+2+2 for the
  // time and 4 at the end make 25.
  out.reserve(25);
  out += local_time.substr(0, 4) + date_sep + local_time.substr(5, 2) + date_sep +
         local_time.substr(8, 2);
  out += middle;
  out += local_time.substr(11, 2) + time_sep + local_time.substr(14, 2) + time_sep +
         local_time.substr(17, 2);
  out += tail;
  return out;
}

std::string NewOrderNumber() {
  return BuildOrderNumber(utils::GetTimeFormat(std::time(nullptr), ""),
                          [](int n) { return utils::CreateRandom(n); });
}

}  // namespace httpweb
