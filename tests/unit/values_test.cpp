/*
 * Checks helpers that turn JSON values and JSON text into strings, encode text for forms and
 * pages, and produce digests, random text and formatted times. Two number forms coexist:
 * GetInterfaceToString writes plain decimals, while JSONGetVal switches to exponent form. The time
 * tests change TZ through a fixture that restores it after each test.
 */
#include "utils/values.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

using utils::Json;

TEST(GetInterfaceToStringTest, TextFormOfEachKind) {
  struct Case {
    Json value;
    std::string want;
  };
  const Case cases[] = {
      {Json(), ""},
      {Json("abc"), "abc"},
      {Json(""), ""},
      {Json(true), "true"},
      {Json(false), "false"},
      {Json(int64_t{-42}), "-42"},
      {Json(uint64_t{18446744073709551615ULL}), "18446744073709551615"},
      {Json(200.0), "200"},
      {Json(0.1), "0.1"},
      {Json(3.5), "3.5"},
      {Json(1000000.0), "1000000"},
      {Json(1e21), "1000000000000000000000"},
      {Json(2.5e-5), "0.000025"},
      {Json(-0.75), "-0.75"},
      {Json(static_cast<double>(0.1f)), "0.10000000149011612"},
      {Json::parse(R"({"b":1,"a":"x<y"})"), R"({"a":"x\u003cy","b":1})"},
      {Json::parse(R"([1,2.5,null,true])"), "[1,2.5,null,true]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utils::GetInterfaceToString(c.value), c.want) << c.value.dump();
  }
}

// Paths are split on dots, and "[n]" indexes a list. On an object, "[0]" still reaches the member,
// as the obj case shows. Numbers switch to exponent form when the decimal exponent is 6 or more or
// below -4, so 123456 stays plain, 1000000 gives "1e+06", 0.0001 stays plain and 0.000025 gives
// "2.5e-05". A JSON null gives "<nil>".
TEST(JSONGetValTest, PathsAndTextForms) {
  struct Case {
    const char* content;
    const char* path;
    bool ok;
    std::string want;
  };
  const Case cases[] = {
      {R"({"errcode":200})", "errcode", true, "200"},
      {R"({"errcode":"200"})", "errcode", true, "200"},
      {R"({"errmsg":"ok"})", "errcode", false, ""},
      {R"({"errcode":null})", "errcode", true, "<nil>"},
      {R"({"n":1000000})", "n", true, "1e+06"},
      {R"({"n":123456})", "n", true, "123456"},
      {R"({"n":3.5})", "n", true, "3.5"},
      {R"({"n":0.000025})", "n", true, "2.5e-05"},
      {R"({"n":0.0001})", "n", true, "0.0001"},
      {R"({"n":1e21})", "n", true, "1e+21"},
      {R"({"n":1234567})", "n", true, "1.234567e+06"},
      {R"({"b":false})", "b", true, "false"},
      {R"({"data":{"edition_version":"1.2.3"}})", "data.edition_version", true, "1.2.3"},
      {R"({"data":"text"})", "data.edition_version", false, ""},
      {R"({"data":{"config":{"domain":{"cname":"c.example"}}}})", "data.config.domain.cname", true,
       "c.example"},
      {R"({"list":[{"name":"a"},{"name":"b"}]})", "list.[1].name", true, "b"},
      {R"({"list":[{"name":"a"}]})", "list.[3].name", false, ""},
      {R"({"obj":{"name":"a"}})", "obj.[0].name", true, "a"},
      {R"({"list":[1]})", "list.name", false, ""},
      {"not json", "errcode", false, ""},
      {"", "errcode", false, ""},
  };
  for (const auto& c : cases) {
    // got is seeded with "stale" to check that a failed lookup overwrites the output with "".
    std::string got = "stale";
    EXPECT_EQ(utils::JSONGetVal(c.content, c.path, &got), c.ok) << c.content << " " << c.path;
    EXPECT_EQ(got, c.want) << c.content << " " << c.path;
    EXPECT_EQ(utils::JSONGetVal(c.content, c.path), c.want);
  }
}

// The decoded value stores 1000000 as a double. So GetInterfaceToString gives "1000000" while
// JSONGetVal on the same number gives "1e+06". A failed lookup resets the output to null.
TEST(JSONGetValTest, InterfaceReturnsDecodedValueWithDoubles) {
  Json value;
  ASSERT_TRUE(
      utils::JSONGetValInterface(R"({"data":{"n":1000000,"list":[1,"x"]}})", "data", &value));
  ASSERT_TRUE(value.is_object());
  EXPECT_TRUE(value["n"].is_number_float());
  EXPECT_EQ(utils::GetInterfaceToString(value["n"]), "1000000");
  EXPECT_EQ(utils::JSONGetVal(R"({"n":1000000})", "n"), "1e+06");
  EXPECT_EQ(value["list"].size(), 2u);

  Json missing = Json("stale");
  EXPECT_FALSE(utils::JSONGetValInterface(R"({"a":1})", "b", &missing));
  EXPECT_TRUE(missing.is_null());
}

TEST(JSONEncodeTest, WebSafeAndGoLikeNumbers) {
  struct Case {
    Json value;
    std::string want;
  };
  const Case cases[] = {
      {Json::parse(R"({"z":"a&b>c","a":[0.0000001,1e21,100000000000000000000]})"),
       R"({"a":[1e-7,1e+21,100000000000000000000],"z":"a\u0026b\u003ec"})"},
      {Json("line\nbreak\u2028"), R"("line\nbreak\u2028")"},
      {Json(std::string("bad\xff")), R"("bad\ufffd")"},
      {Json(std::string("\x01")), R"("\u0001")"},
  };
  for (const auto& c : cases) EXPECT_EQ(utils::JSONEncode(c.value), c.want);
}

// Pieces are joined in order and empty ones add nothing. The NUL byte survives because the
// string_view carries an explicit length.
TEST(BytesCombineTest, JoinsInOrder) {
  EXPECT_EQ(utils::BytesCombine({}), "");
  EXPECT_EQ(utils::BytesCombine({"ab", "", "c", std::string_view("\0d", 2)}),
            std::string("abc\0d", 5));
}

TEST(MD5Test, KnownDigests) {
  // RFC 1321 test suite.
  struct Case {
    const char* input;
    const char* want;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
  };
  for (const auto& c : cases) EXPECT_EQ(utils::MD5(c.input), c.want) << c.input;
}

// A size of zero or below gives empty text. CreateRandomString draws from letters and digits, and
// CreateRandom draws only from digits.
TEST(RandomTextTest, LengthsAndAlphabets) {
  const std::string letters_digits =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";
  for (int size : {-3, 0, 1, 4, 32, 200}) {
    std::string s = utils::CreateRandomString(size);
    std::string d = utils::CreateRandom(size);
    size_t want = size > 0 ? static_cast<size_t>(size) : 0;
    ASSERT_EQ(s.size(), want);
    ASSERT_EQ(d.size(), want);
    EXPECT_EQ(s.find_first_not_of(letters_digits), std::string::npos) << s;
    EXPECT_EQ(d.find_first_not_of("0123456789"), std::string::npos) << d;
  }
  // A long text uses more than a handful of symbols (the generator moves on
  // between characters).
  std::string s = utils::CreateRandomString(200);
  std::string distinct;
  for (char c : s)
    if (distinct.find(c) == std::string::npos) distinct += c;
  EXPECT_GT(distinct.size(), 10u);
}

// SetUp records TZ, and TearDown restores it or unsets it and calls tzset, so later tests see the
// original zone. UseZone sets TZ and calls tzset so that the local-time functions see the change.
class TimeFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) old_tz_ = tz;
  }
  void TearDown() override {
    if (had_tz_)
      setenv("TZ", old_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  static void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  // had_tz_ tells an unset TZ apart from an empty one, so TearDown can unset TZ instead of setting
  // it to "".
  bool had_tz_ = false;
  std::string old_tz_;
};

// Each single key maps to a zero-padded field. "Y-m-d" and "H:i:s" work as whole formats. Any
// other format shown, including "", "Y-m" and "y", falls back to the full date-and-time layout.
TEST_F(TimeFormatTest, KeysInUtc) {
  UseZone("UTC");
  const int64_t t = 1714555805;  // 2024-05-01 09:30:05 UTC
  struct Case {
    const char* format;
    const char* want;
  };
  const Case cases[] = {
      {"Y-m-d", "2024-05-01"},
      {"H:i:s", "09:30:05"},
      {"Y", "2024"},
      {"m", "05"},
      {"d", "01"},
      {"H", "09"},
      {"i", "30"},
      {"s", "05"},
      {"", "2024-05-01 09:30:05"},
      {"Y-m", "2024-05-01 09:30:05"},
      {"y", "2024-05-01 09:30:05"},
  };
  for (const auto& c : cases) EXPECT_EQ(utils::GetTimeFormat(t, c.format), c.want) << c.format;
}

// Under EST5, five hours behind UTC, time zero falls in the previous year. This shows that
// GetTimeFormat uses the local zone.
TEST_F(TimeFormatTest, EpochYearFollowsLocalZone) {
  UseZone("UTC");
  EXPECT_EQ(utils::GetTimeFormat(0, "Y"), "1970");
  UseZone("EST5");
  EXPECT_EQ(utils::GetTimeFormat(0, "Y"), "1969");
  EXPECT_EQ(utils::GetTimeFormat(0, "Y-m-d H:i:s"), "1969-12-31 19:00:00");
}

// Letters, digits and -._~ are kept, and every other byte shown becomes %XX in uppercase hex. A
// blank becomes %20 rather than +. FormBody joins the encoded pairs with & in the given order and
// keeps an empty value as "q=".
TEST(FormEncodeTest, UnreservedKeptOthersEscaped) {
  struct Case {
    std::string input;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b&c=d+e/f?", "a%20b%26c%3Dd%2Be%2Ff%3F"},
      {"中", "%E4%B8%AD"},
      {std::string("\0\xff", 2), "%00%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(utils::FormEncode(c.input), c.want) << c.input;
  EXPECT_EQ(utils::FormBody({{"user", "a b"}, {"page", "1"}, {"q", ""}}), "user=a%20b&page=1&q=");
  EXPECT_EQ(utils::FormBody({}), "");
}

// White space is removed at both ends: ASCII blanks, no-break and ideographic spaces, the thin and
// hair spaces, and the line and paragraph separators. Trimming stops at the invalid byte 0xff, and
// input that is all blanks becomes empty.
TEST(TrimSpaceTest, UnicodeWhiteSpace) {
  struct Case {
    std::string input;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {"  \t\r\n\v\fabc \n", "abc"},
      {"\u3000\u00a0x y\u2003\u205f", "x y"},
      {"\u0085\u1680\u2028\u2029\u202f\u200a-", "-"},
      {"\u200bword\u200b", "\u200bword\u200b"},  // zero-width space is not white space
      {"中文 ", "中文"},
      {"\xff ", "\xff"},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utils::TrimSpace(c.input), c.want) << c.input;
}

}  // namespace
