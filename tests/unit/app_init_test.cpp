/*
 * The table pins which config keys ConfigListingValue masks as "***". The hidden ones include
 * hyphenated and mixed-case names such as "Access-Secret", while "keys", "config" and
 * "app-run-path" keep their value.
 */
#include "libs/app_init.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace libs {
namespace {

TEST(ConfigListingValue, HidesSecrets) {
  struct Case {
    std::string key;
    bool hidden;
  };
  const std::vector<Case> cases = {
      {"app-run-path", false},        {"config", false},          {"accesskey_secret", true},
      {"tunnel_auth_password", true}, {"oauth_api_ticket", true}, {"oauth_vkey", true},
      {"my-secret-thing", true},      {"Access-Secret", true},    {"keys", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConfigListingValue(c.key, "value"), c.hidden ? "***" : "value") << c.key;
  }
}

}  // namespace
}  // namespace libs
