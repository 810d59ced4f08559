// Page rendering: page sets from a view tree, the page keys written and the
// map copied in one hold, the error page, and start-up failures.
#include "httpweb/render.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "httpweb/site_config.h"

namespace {

using utils::Json;

// site_title comes from the site config and must arrive HTML-escaped.
const char kHeader[] = "<html><head><title>{{.site_title}}</title></head><body>\n";
const char kFooter[] = "</body></html>\n";
// Marks the link whose id equals view_menuid, so a test can see which menu a render used.
const char kLeftNav[] =
    "<nav>{{if eq .view_menuid \"home\"}}<a class=\"active\">home</a>{{end}}"
    "{{if eq .view_menuid \"vpc\"}}<a class=\"active\">vpc</a>{{end}}</nav>\n";
// Pulls in all three layouts and exposes view_menuid and page_view_code as attributes for regex
// checks.
const char kPage[] =
    "{{template \"header.html\" .}}{{template \"left-nav.html\" .}}"
    "<main data-menu=\"{{.view_menuid}}\" data-code=\"{{.page_view_code}}\"></main>"
    "{{template \"footer.html\" .}}";
const char kError[] =
    "{{template \"header.html\" .}}{{template \"left-nav.html\" .}}"
    "<p class=\"msg\">{{.error_msg}}</p>{{template \"footer.html\" .}}";

// An in-memory view tree. The page argument lets a case swap only the page body. The CSS entry
// lies outside view/, and loading still succeeds with it present.
std::vector<httpweb::EmbeddedFile> fixtureTree(std::string_view page = kPage) {
  return {{"static/css/a.css", "p{}"},      {"view/error.html", kError},
          {"view/footer.html", kFooter},    {"view/header.html", kHeader},
          {"view/left-nav.html", kLeftNav}, {"view/page.html", page}};
}

class RenderTest : public ::testing::Test {
 protected:
  // Resets the shared site config before setting a title containing & to test escaping. A failed
  // template load aborts the test.
  void SetUp() override {
    httpweb::AppWebUIMain().AppSiteConfig.Reset();
    httpweb::AppWebUIMain().AppSiteConfig.Set("site_title", "Velmora & co");
    std::string error;
    ASSERT_TRUE(httpweb::LoadPageTemplatesFrom(fixtureTree(), &error)) << error;
  }
};

TEST_F(RenderTest, RendersThePageWithItsKeysAndAFreshViewCode) {
  webs::Response res;
  // The callback edits the shared map before the page is drawn.
  httpweb::RenderPage(res, "view/page.html", [](Json& map) { map["view_menuid"] = "vpc"; });
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(res.body.find("<title>Velmora &amp; co</title>"), std::string::npos) << res.body;
  EXPECT_NE(res.body.find("<a class=\"active\">vpc</a>"), std::string::npos) << res.body;
  EXPECT_EQ(res.body.find("<a class=\"active\">home</a>"), std::string::npos) << res.body;

  std::smatch m;
  ASSERT_TRUE(std::regex_search(res.body, m, std::regex("data-code=\"([^\"]*)\""))) << res.body;
  const std::string code = m[1];
  // The view code is 32 decimal digits.
  EXPECT_TRUE(std::regex_match(code, std::regex("[0-9]{32}"))) << code;
  // The code is stored in the map, and the next render draws a new one.
  EXPECT_EQ(httpweb::AppWebUIMain().AppSiteConfig.GetText("page_view_code"), code);
  webs::Response again;
  httpweb::RenderPage(again, "view/page.html");
  EXPECT_EQ(again.body.find(code), std::string::npos);
  // A key written by one render is still read by the next, because keys are written into the
  // shared map.
  EXPECT_NE(again.body.find("data-menu=\"vpc\""), std::string::npos) << "page keys stay in the map";
}

TEST_F(RenderTest, ConcurrentRendersEachSeeTheirOwnMenuId) {
  const std::vector<std::string> menus = {"home", "vpc"};
  std::vector<int> wrong(menus.size(), 0);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < menus.size(); ++i) {
    // Each thread renders its own menu 500 times. Writing keys and copying the map in one hold is
    // what keeps one render from picking up the other thread's menu. Each thread touches only its
    // own slot of wrong.
    threads.emplace_back([&, i] {
      const std::string own = "data-menu=\"" + menus[i] + "\"";
      const std::string active = "<a class=\"active\">" + menus[i] + "</a>";
      for (int n = 0; n < 500; ++n) {
        webs::Response res;
        httpweb::RenderPage(res, "view/page.html",
                            [&](Json& map) { map["view_menuid"] = menus[i]; });
        if (res.body.find(own) == std::string::npos || res.body.find(active) == std::string::npos) {
          ++wrong[i];
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < menus.size(); ++i) EXPECT_EQ(wrong[i], 0) << menus[i];
}

TEST_F(RenderTest, ErrorPageShowsTheMessageEscapedWithTheHandlersMenu) {
  webs::Response res;
  // An empty return means success. The message is escaped in the page (& to &amp;, " to &#34;) but
  // stored raw under error_msg.
  std::string err = httpweb::showViewError("登录失效 <b>&\"", res,
                                           [](Json& map) { map["view_menuid"] = "home"; });
  EXPECT_EQ(err, "");
  EXPECT_EQ(res.status, 200);
  EXPECT_NE(res.body.find("<p class=\"msg\">登录失效 &lt;b&gt;&amp;&#34;</p>"), std::string::npos)
      << res.body;
  EXPECT_NE(res.body.find("<a class=\"active\">home</a>"), std::string::npos) << res.body;
  EXPECT_EQ(httpweb::AppWebUIMain().AppSiteConfig.GetText("error_msg"), "登录失效 <b>&\"");

  webs::Response none;
  // After the key is erased, the template prints nothing in its place.
  httpweb::RenderPage(none, "view/error.html", [](Json& map) { map.erase("error_msg"); });
  EXPECT_NE(none.body.find("<p class=\"msg\"></p>"), std::string::npos) << "absent key is empty";
}

TEST_F(RenderTest, UnknownPageIsAPlainServerError) {
  webs::Response res;
  // An unknown page gives a 500 in plain text, not an HTML page.
  httpweb::RenderPage(res, "view/nothing.html", [](Json& map) { map["view_menuid"] = "x"; });
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(res.body.find("<html>"), std::string::npos);
}

TEST_F(RenderTest, BrokenTreesAreRefusedAndTheLoadedSetsStay) {
  struct Case {
    const char* label;
    std::vector<httpweb::EmbeddedFile> files;
    std::string want;
  };
  std::vector<httpweb::EmbeddedFile> no_footer = fixtureTree();
  std::erase_if(no_footer, [](const auto& f) { return f.path == "view/footer.html"; });
  const std::vector<Case> cases = {
      {"missing layout", no_footer, "view/footer.html: layout template missing"},
      {"broken page", fixtureTree("{{template \"header.html\" .}}\n<p>{{.x</p>"),
       "view/page.html:2: unclosed action"},
      {"page calls an unknown template", fixtureTree("a\n\n{{template \"side.html\" .}}"),
       "view/page.html:3: no such template \"side.html\""},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(httpweb::LoadPageTemplatesFrom(c.files, &error)) << c.label;
    EXPECT_EQ(error, c.want) << c.label;
  }
  // The sets loaded in SetUp survive the refused loads, so rendering still works.
  webs::Response res;
  httpweb::RenderPage(res, "view/page.html");
  EXPECT_EQ(res.status, 200);
  EXPECT_NE(res.body.find("<main data-menu="), std::string::npos);
}

TEST_F(RenderTest, TheEmbeddedViewTreeLoadsAndRendersTheErrorPage) {
  std::string error;
  // Loads the tree built into the program rather than the fixture. The title still comes from the
  // config set in SetUp.
  ASSERT_TRUE(httpweb::LoadPageTemplates(&error)) << error;
  webs::Response res;
  std::string err =
      httpweb::showViewError("<x>", res, [](Json& map) { map["view_menuid"] = "vpc"; });
  EXPECT_EQ(err, "");
  EXPECT_EQ(res.status, 200);
  EXPECT_NE(res.body.find("&lt;x&gt;"), std::string::npos);
  EXPECT_EQ(res.body.find("<x>"), std::string::npos);
  EXPECT_NE(res.body.find("<title>Velmora &amp; co</title>"), std::string::npos);
}

}  // namespace
