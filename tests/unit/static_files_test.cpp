/*
 * Serves an in-memory file tree through the static-file handler and checks the real HTTP
 * responses. Each test builds a fixture that mounts the tree under "/static/" on a ServeMux, runs
 * it behind a local HTTP server and queries it with an httplib client. The tests cover content
 * types (by extension or by sniffing), single byte ranges, redirects that put paths in canonical
 * form, generated directory listings and HEAD. The last test serves the tree built into the
 * program through the default StaticHandler.
 */
#include "httpweb/static_files.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <vector>

#include "support/local_http_server.h"
#include "utils/webs/serve_mux.h"

namespace {

// A small tree shaped like the embedded one: the static files and, beside
// them, a page template that must stay out of reach.
const std::string kCss = "body { color: #333; }\n";
const std::string kJs = "console.log('app');\n";
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
// The leading spaces come before the doctype, and the name has no extension, so the handler can
// only pick text/html by sniffing past the whitespace.
const std::string kHtmlNoExt = "  <!DOCTYPE html><html><body>hi</body></html>";
// The explicit length keeps the leading NUL, which the const char* constructor would stop at.
// These control bytes make the extensionless "blob" come back as application/octet-stream.
const std::string kBinaryNoExt = std::string("\x00\x01\x02\x03", 4);
const std::string kTextNoExt = "just some words";
const std::string kIndex = "<html>site index</html>";

// The vector is a function-local static, so the reference that EmbeddedFS keeps stays valid for
// every test. "view/secret.html" sits outside the "static/" prefix, so no request may ever reach
// it.
const std::vector<httpweb::EmbeddedFile>& fixtureFiles() {
  static const std::vector<httpweb::EmbeddedFile> files = {
      {"static/blob", kBinaryNoExt},      {"static/css/a.css", kCss},
      {"static/css/print.css", kCss},     {"static/fonts/icons.woff2", kBinaryNoExt},
      {"static/images/logo.png", kPng},   {"static/js/app.js", kJs},
      {"static/notes", kTextNoExt},       {"static/page", kHtmlNoExt},
      {"static/site/index.html", kIndex}, {"view/secret.html", "{{.accesskey_secret}}"},
  };
  return files;
}

class StaticFiles : public ::testing::Test {
 protected:
  StaticFiles()
      : server_(
            [this](const webs::Request& req, webs::Response& res) { mux_.ServeHTTP(req, res); }),
        client_("127.0.0.1", server_.port()) {
    // An empty string from Handle means the pattern was registered. The trailing slash makes
    // "/static/" a subtree pattern, which is why a bare "/static" gets a 301 to "/static/" below.
    EXPECT_EQ(mux_.Handle("/static/",
                          httpweb::StaticHandler(httpweb::EmbeddedFS(fixtureFiles(), "static/"))),
              "");
  }

  // A Range header is sent only when one is given, so the default call is a plain GET.
  httplib::Result get(const std::string& path, const std::string& range = "") {
    httplib::Headers headers;
    if (!range.empty()) headers.emplace("Range", range);
    return client_.Get(path, headers);
  }

  // Members are built in declaration order. The mux exists before the server can dispatch to it,
  // and client_ must come after server_ because it needs server_.port().
  webs::ServeMux mux_;
  testenv::LocalHttpServer server_;
  httplib::Client client_;
};

// A known extension decides the type. Extensionless entries are sniffed: HTML, binary bytes become
// octet-stream, and readable text becomes text/plain. A directory URL serves its index.html.
TEST_F(StaticFiles, ContentTypes) {
  struct Case {
    std::string path;
    std::string type;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/static/css/a.css", "text/css; charset=utf-8", kCss},
      {"/static/js/app.js", "text/javascript; charset=utf-8", kJs},
      {"/static/images/logo.png", "image/png", kPng},
      {"/static/fonts/icons.woff2", "font/woff2", kBinaryNoExt},
      {"/static/page", "text/html; charset=utf-8", kHtmlNoExt},  // sniffed
      {"/static/blob", "application/octet-stream", kBinaryNoExt},
      {"/static/notes", "text/plain; charset=utf-8", kTextNoExt},
      {"/static/site/", "text/html; charset=utf-8", kIndex},  // the directory's index
  };
  for (const auto& c : cases) {
    auto reply = get(c.path);
    ASSERT_TRUE(reply) << c.path;
    EXPECT_EQ(reply->status, 200) << c.path;
    EXPECT_EQ(reply->get_header_value("Content-Type"), c.type) << c.path;
    EXPECT_EQ(reply->body, c.body) << c.path;
    // Static responses must never carry a CORS allow-origin header.
    EXPECT_FALSE(reply->has_header("Access-Control-Allow-Origin")) << c.path;
  }
}

TEST_F(StaticFiles, ByteRanges) {
  const auto size = std::to_string(kCss.size());
  struct Case {
    std::string range;
    int status;
    std::string content_range;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"bytes=2-5", 206, "bytes 2-5/" + size, kCss.substr(2, 4)},
      {"bytes=5-", 206, "bytes 5-" + std::to_string(kCss.size() - 1) + "/" + size, kCss.substr(5)},
      {"bytes=-3", 206,
       "bytes " + std::to_string(kCss.size() - 3) + "-" + std::to_string(kCss.size() - 1) + "/" +
           size,
       kCss.substr(kCss.size() - 3)},
      {"bytes=0-999", 206, "bytes 0-" + std::to_string(kCss.size() - 1) + "/" + size, kCss},
      {"bytes=500-600", 416, "bytes */" + size, "invalid range: failed to overlap\n"},
      {"bytes=1-2,4-5", 200, "", kCss},  // several ranges: the whole file
  };
  for (const auto& c : cases) {
    auto reply = get("/static/css/a.css", c.range);
    ASSERT_TRUE(reply) << c.range;
    EXPECT_EQ(reply->status, c.status) << c.range;
    EXPECT_EQ(reply->get_header_value("Content-Range"), c.content_range) << c.range;
    EXPECT_EQ(reply->body, c.body) << c.range;
  }
}

// The Location values are relative. For example, "css/" from "/static/css" resolves to
// "/static/css/", and "../a.css" from "/static/css/a.css/" resolves back to the file. Query
// strings are kept through the redirect.
TEST_F(StaticFiles, RedirectsListingAndMissingFiles) {
  struct Case {
    std::string path;
    int status;
    std::string location;
  };
  const std::vector<Case> cases = {
      {"/static", 301, "/static/"},  // the mux: subtree root
      {"/static/css", 301, "css/"},  // a directory gets its "/"
      {"/static/css?v=2", 301, "css/?v=2"},
      {"/static/site/index.html", 301, "./"},   // index.html names its directory
      {"/static/css/a.css/", 301, "../a.css"},  // a file is not a directory
      {"/static/missing.css", 404, ""},
      {"/static/view/secret.html", 404, ""},                      // only the static tree is served
      {"/static/../view/secret.html", 301, "/view/secret.html"},  // cleaned, then unmatched
  };
  for (const auto& c : cases) {
    auto reply = get(c.path);
    ASSERT_TRUE(reply) << c.path;
    EXPECT_EQ(reply->status, c.status) << c.path;
    EXPECT_EQ(reply->get_header_value("Location"), c.location) << c.path;
    if (c.status == 404) {
      // Both missing files and paths outside the tree get the same plain-text 404 body.
      EXPECT_EQ(reply->body, "404 page not found\n") << c.path;
    }
  }
  // This follows the cleaned redirect by hand. "/view/secret.html" matches no registered pattern,
  // so the template stays unreachable even after ".." is resolved.
  auto escaped = get("/view/secret.html");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->status, 404);
}

// The listing is built from the embedded paths. Directories are implied by shared prefixes and are
// shown with a trailing slash, in both the href and the text. Entries appear in ascending name
// order, and "site/" is listed even though it has an index.
TEST_F(StaticFiles, DirectoryWithoutIndexIsListed) {
  auto root = get("/static/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->status, 200);
  EXPECT_EQ(root->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(root->body,
            "<pre>\n"
            "<a href=\"blob\">blob</a>\n"
            "<a href=\"css/\">css/</a>\n"
            "<a href=\"fonts/\">fonts/</a>\n"
            "<a href=\"images/\">images/</a>\n"
            "<a href=\"js/\">js/</a>\n"
            "<a href=\"notes\">notes</a>\n"
            "<a href=\"page\">page</a>\n"
            "<a href=\"site/\">site/</a>\n"
            "</pre>\n");

  auto css = get("/static/css/");
  ASSERT_TRUE(css);
  EXPECT_EQ(css->body,
            "<pre>\n<a href=\"a.css\">a.css</a>\n<a href=\"print.css\">print.css</a>\n</pre>\n");
}

// HEAD reports the full file length in Content-Length but sends no body.
TEST_F(StaticFiles, HeadGivesTheLengthWithoutBody) {
  auto reply = client_.Head("/static/js/app.js");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->get_header_value("Content-Length"), std::to_string(kJs.size()));
  EXPECT_EQ(reply->body, "");
}

// FindEmbedded looks up the built-in entry by its full path, including the "static/" prefix. The
// default handler must return exactly those bytes.
TEST(StaticFilesEmbedded, ServesTheBuiltInTree) {
  const httpweb::EmbeddedFile* css = httpweb::FindEmbedded("static/css/global.css");
  ASSERT_NE(css, nullptr);
  webs::ServeMux mux;
  ASSERT_EQ(mux.Handle("/static/", httpweb::StaticHandler()), "");
  testenv::LocalHttpServer server(
      [&](const webs::Request& req, webs::Response& res) { mux.ServeHTTP(req, res); });
  httplib::Client client("127.0.0.1", server.port());
  auto reply = client.Get("/static/css/global.css");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, css->data);
  EXPECT_EQ(reply->get_header_value("Content-Type"), "text/css; charset=utf-8");
}

}  // namespace
