// Rendering speed of a full page: error.html with header, left-nav and
// footer, from the embedded view tree (or, when the tree lacks them, a
// fixture of similar size), against the reference of copying a string as long
// as the rendered page.
//
// Reported: renders per second (items_per_second) and, on the render
// benchmark, "x_copy", its time per render divided by the time per copy
// measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "httpweb/embedded_files.h"
#include "utils/tmpl/template_set.h"

namespace {

using utils::Json;

// A stand-in layout of about the real size: a long script in the header, a
// menu with a condition per item, a client template block in the footer.
std::vector<tmpl::Source> fixtureSources() {
  std::string header =
      "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>{{.site_title}}"
      "</title><link rel=\"stylesheet\" href=\"../../static/css/global.css\">\n<script>\n"
      "var runtime_goos = \"{{.app_run_goos}}\";\n";
  for (int i = 0; i < 120; ++i) {
    header += "function shared" + std::to_string(i) +
              "(a, b) { var s = \"text\" + a / 2; return s.replace(/[<>]/g, '') + b; }\n";
  }
  header += "</script></head><body>\n";
  std::string nav = "<div id=\"main-sidebar\"><div class=\"list-group\">\n";
  for (const char* id :
       {"home", "user", "vpc", "client", "server_buy", "hardware", "help", "connectservice"}) {
    nav += std::string("<a class=\"list-group-item {{if eq .view_menuid \"") + id +
           "\"}}active{{end}}\" href=\"/" + id + "\" data-menuid=\"" + id + "\">" + id + "</a>\n";
  }
  nav += "</div></div>\n";
  std::string footer =
      "<script type=\"text/html\" id=\"tpl_error\"><h3 class=\"h-error-title\">{%msg%}</h3>"
      "</script>\n<script>\n";
  for (int i = 0; i < 40; ++i) footer += "$(document).on('click', '.x', function () { go(1); });\n";
  footer += "</script></body></html>\n";
  std::string page =
      "{{template \"header.html\" .}}<div class=\"main-container\">{{template \"left-nav.html\" .}}"
      "<h3>出现错误啦</h3><p>{{.error_msg}}</p></div>{{template \"footer.html\" .}}";
  return {{"error.html", page, ""},
          {"header.html", header, ""},
          {"footer.html", footer, ""},
          {"left-nav.html", nav, ""}};
}

std::vector<tmpl::Source> embeddedSources() {
  std::vector<tmpl::Source> sources;
  for (const char* name : {"error.html", "header.html", "footer.html", "left-nav.html"}) {
    const httpweb::EmbeddedFile* f = httpweb::FindEmbedded(std::string("view/") + name);
    if (f == nullptr) return {};
    sources.push_back({name, std::string(f->data), std::string(f->path)});
  }
  return sources;
}

std::shared_ptr<const tmpl::TemplateSet> errorPageSet() {
  static std::shared_ptr<const tmpl::TemplateSet> set = [] {
    std::vector<tmpl::Source> sources = embeddedSources();
    const bool embedded = !sources.empty();
    if (!embedded) sources = fixtureSources();
    std::string error;
    auto parsed = tmpl::TemplateSet::Parse(sources, &error);
    if (!parsed) std::fprintf(stderr, "template error: %s\n", error.c_str());
    std::fprintf(stderr, "rendering error.html from the %s\n",
                 embedded ? "embedded view tree" : "stand-in fixture");
    return parsed;
  }();
  return set;
}

// A site map as a page render sees it.
Json siteMap() {
  return {{"title", "Velmora - 管理控制台"},
          {"site_title", "Velmora - 管理控制台"},
          {"app_run_path", "/opt/velmora/"},
          {"app_log_path", "/opt/velmora/runtime/"},
          {"app_name", "/opt/velmora/"},
          {"app_main_api_url", "http://127.0.0.1:19778"},
          {"site_api_url", "http://127.0.0.1:19780/api/"},
          {"site_connect_url", "http://127.0.0.1:19780/account/"},
          {"site_pay_url", "http://127.0.0.1:19780/pay/"},
          {"app_home_url", "http://127.0.0.1:19780/site/"},
          {"app_run_goos", "linux"},
          {"appid", "100000000000000001"},
          {"openid", "O4a7c9e1b2d3f4a5b6c7d8e9f0a1b2c3"},
          {"oauth_consumer_key", "K4a7c9e1b2d3f4a5b6c7d8e9f0a1b2c3"},
          {"oauth_expires_time", "1781000000"},
          {"view_menuid", "vpc"},
          {"page_view_code", "12345678901234567890123456789012"},
          {"error_msg", "获取实例信息失败: <invalid> & \"quoted\""}};
}

// Seconds per copy of a string of `length` bytes.
double copySeconds(size_t length) {
  std::string source(length, 'x');
  const int rounds = 20000;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    std::string copy = source;
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

void BM_RenderErrorPage(benchmark::State& state) {
  auto set = errorPageSet();
  if (!set) {
    state.SkipWithError("template set did not parse");
    return;
  }
  const Json data = siteMap();
  const size_t length = set->Render(data).size();
  const double copy = copySeconds(length);
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::string page = set->Render(data);
    benchmark::DoNotOptimize(page.data());
  }
  const double per_render =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(length));
  state.counters["page_bytes"] = static_cast<double>(length);
  state.counters["x_copy"] = per_render / copy;
}
BENCHMARK(BM_RenderErrorPage);

void BM_CopyReference(benchmark::State& state) {
  auto set = errorPageSet();
  const size_t length = set ? set->Render(siteMap()).size() : 40000;
  std::string source(length, 'x');
  for (auto _ : state) {
    std::string copy = source;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(length));
}
BENCHMARK(BM_CopyReference);

}  // namespace

BENCHMARK_MAIN();
