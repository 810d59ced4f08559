#include "httpweb/order_number.h"

#include <gtest/gtest.h>

#include <cctype>
#include <vector>

namespace {

// Hands out fixed draws and records the counts asked for.
struct ScriptedDraws {
  std::vector<std::string> values;
  std::vector<int> counts;
  size_t next = 0;
  std::string operator()(int n) {
    counts.push_back(n);
    return values.at(next++);
  }
};

TEST(OrderNumberTest, SeparatorsAreReplacedByTheDrawsInOrder) {
  ScriptedDraws draws{{"7", "31", "0", "1234"}, {}, 0};
  std::string number =
      httpweb::BuildOrderNumber("2024-05-17 10:30:45", [&](int n) { return draws(n); });
  EXPECT_EQ(number, "2024705717010313031451234");
  EXPECT_EQ(draws.counts, (std::vector<int>{1, 2, 1, 4}));
}

TEST(OrderNumberTest, MalformedTimeGivesNoNumber) {
  for (const char* bad : {"", "2024-05-17", "2024/05/17 10:30:45", "2024-05-17T10:30:45"}) {
    EXPECT_EQ(httpweb::BuildOrderNumber(bad, [](int n) { return std::string(n, '1'); }), "") << bad;
  }
}

TEST(OrderNumberTest, LiveNumberHasTheStructureOfTheClock) {
  std::string number = httpweb::NewOrderNumber();
  ASSERT_EQ(number.size(), 25u);
  for (char c : number) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c))) << number;
  // The digit between year and month repeats between month and day, and the
  // two digits between hour and minute repeat between minute and second.
  EXPECT_EQ(number[4], number[7]);
  EXPECT_EQ(number.substr(13, 2), number.substr(17, 2));
  int month = std::stoi(number.substr(5, 2));
  int day = std::stoi(number.substr(8, 2));
  EXPECT_TRUE(month >= 1 && month <= 12) << number;
  EXPECT_TRUE(day >= 1 && day <= 31) << number;
}

}  // namespace
