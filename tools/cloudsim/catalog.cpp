/*
 * Holds the fixed catalogue in function-local static vectors that are built on first use and
 * returned by reference, so the pointers the Find functions hand out stay valid for the whole run.
 * Each lookup scans its vector in order and returns nullptr for an unknown id. Money stays in
 * integer cents until it leaves the catalogue: CentsToNumber gives the JSON numbers and
 * CentsToText gives display text. PlanJson and AreaJson shape the records the pages read, and
 * EditionFileName and DownloadBody produce the download names and contents.
 */
#include "catalog.h"

#include <cstdio>

namespace cloudsim {

const std::vector<Plan>& Plans() {
  // Entries follow Plan's member order: for plan 1 that is price 990 cents, rate 1024, flow 10240,
  // 50 connections, 5 tunnels, its tunnel types, 0 custom domains, 1 instance, then add-on prices
  // of 500, 100 and 200 cents. Plan 3's zeros for rate, flow and connections mean unlimited.
  static const std::vector<Plan> kPlans = {
      {1, "入门版", 990, 1024, 10240, 50, 5, {"domain", "tcp", "udp"}, 0, 1, 500, 100, 200},
      {2,
       "标准版",
       3500,
       4096,
       0,
       200,
       10,
       {"domain", "tcp", "udp", "socks5", "httpProxy"},
       2,
       2,
       800,
       200,
       300},
      {3,
       "专业版",
       9900,
       0,
       0,
       0,
       30,
       {"domain", "tcp", "udp", "socks5", "httpProxy", "p2p", "secret"},
       5,
       5,
       1000,
       200,
       300},
  };
  return kPlans;
}

// A linear scan of three plans; an unknown specid gives nullptr, and callers must check for it
// before dereferencing.
const Plan* FindPlan(int64_t specid) {
  for (const auto& plan : Plans())
    if (plan.specid == specid) return &plan;
  return nullptr;
}

const std::vector<Area>& Areas() {
  // Entries follow Area's member order: id, name, server address, bridge port, then the http, all
  // and cname domain lists. Area 3 has empty http and cname lists, which AreaJson turns into a
  // record without an "http" key.
  static const std::vector<Area> kAreas = {
      {1,
       "香港区域",
       "hk1.velmora.example",
       8024,
       {"hk.velmora.example", "hk2.velmora.example"},
       {"hk.velmora.example", "hk2.velmora.example", "hk-all.velmora.example"},
       {"cname-hk.velmora.example"}},
      {2,
       "华东区域",
       "sh1.velmora.example",
       8024,
       {"sh.velmora.example"},
       {"sh.velmora.example"},
       {"cname-sh1.velmora.example", "cname-sh2.velmora.example"}},
      {3, "美西区域", "us1.velmora.example", 9024, {}, {"us.velmora.example"}, {}},
  };
  return kAreas;
}

const Area* FindArea(int64_t id) {
  for (const auto& area : Areas())
    if (area.id == id) return &area;
  return nullptr;
}

const std::vector<Edition>& Editions() {
  // Each entry is platform, version, buildno, arch, describe and unzipoaw, in that order;
  // EditionFileName joins version and buildno with a dot.
  static const std::vector<Edition> kEditions = {
      {"windows", "1.0", "0.18", "amd64", "Windows 7 及以上系统", ""},
      {"windows", "1.0", "0.18", "386", "Windows 7 及以上 32 位系统", ""},
      {"linux", "1.0", "0.18", "amd64", "适用于主流 Linux 发行版", ""},
      {"linux", "1.0", "0.18", "arm64", "适用于 ARM 服务器与开发板", ""},
      {"macos", "1.0", "0.18", "amd64", "macOS 10.13 及以上", "velmora"},
      {"freebsd", "1.0", "0.17", "amd64", "FreeBSD 12 及以上", ""},
  };
  return kEditions;
}

const std::vector<Article>& Articles() {
  // Ids 11 to 13 carry catid 6 and ids 21 to 23 carry catid 7, so a page filtering on catid gets
  // three articles for each value.
  static const std::vector<Article> kArticles = {
      {11, 6, "服务器维护通知",
       "香港区域服务器将于本周六凌晨 2:00-4:00 进行例行维护，期间连接可能短暂中断。", "2024-05-10"},
      {12, 6, "新增美西区域", "美西区域现已开放，欢迎在创建实例时选择。", "2024-05-02"},
      {13, 6, "关于自定义域名备案的说明", "选择华东区域时，自定义域名需完成备案后方可访问。",
       "2024-04-20"},
      {21, 7, "如何创建第一个实例", "在“实例管理”中点击“创建新实例”，选择区域并生成连接密匙即可。",
       "2024-03-01"},
      {22, 7, "如何添加域名映射", "进入“映射管理”，点击“创建映射”，填写主机头与内网目标。",
       "2024-03-02"},
      {23, 7, "连接失败怎么办", "请确认本机网络可访问服务器地址与端口，并检查连接密匙是否正确。",
       "2024-03-03"},
  };
  return kArticles;
}

const Article* FindArticle(int64_t id) {
  for (const auto& article : Articles())
    if (article.id == id) return &article;
  return nullptr;
}

const std::vector<Product>& Products() {
  static const std::vector<Product> kProducts = {
      {1, "Velmora 盒子 Mini", "199.00", "即插即用的内网穿透硬件，适合家庭 NAS 与摄像头。"},
      {2, "Velmora 路由 Pro", "599.00", "集成穿透核心的千兆路由器，支持多实例与负载均衡。"},
  };
  return kProducts;
}

// Divides as a double, so 990 becomes 9.9 and 3500 becomes 35.0.
double CentsToNumber(int64_t cents) {
  return static_cast<double>(cents) / 100.0;
}

std::string CentsToText(int64_t cents) {
  char buf[48];
  // The sign is printed separately from the magnitude so that negative amounts stay readable: -5
  // gives abs_cents 5, whole part 0 and remainder 05, producing "-0.05" rather than "0.-5".
  const char* sign = cents < 0 ? "-" : "";
  int64_t abs_cents = cents < 0 ? -cents : cents;
  std::snprintf(buf, sizeof(buf), "%s%lld.%02lld", sign, static_cast<long long>(abs_cents / 100),
                static_cast<long long>(abs_cents % 100));
  return buf;
}

Json PlanJson(const Plan& plan) {
  // "value" is always 1. Limits of 0 pass through unchanged, so the readers treat 0 as unlimited,
  // as the Plan comments say.
  return Json{{"specid", plan.specid},
              {"name", plan.name},
              {"price", CentsToNumber(plan.price_cents)},
              {"value", 1},
              {"config",
               {{"client_rate_limit", plan.rate_limit},
                {"client_flow_limit", plan.flow_limit},
                {"client_max_conn", plan.max_conn},
                {"client_max_tunnel", plan.max_tunnel},
                {"client_max_tunnel_type", plan.tunnel_types},
                {"domain_custom_number", plan.domain_custom_number},
                {"client_max_addnumber", plan.max_addnumber},
                {"add_client_price", CentsToNumber(plan.add_client_cents)},
                {"add_tunnel_price", CentsToNumber(plan.add_tunnel_cents)},
                {"add_domain_price", CentsToNumber(plan.add_domain_cents)}}}};
}

Json AreaJson(const Area& area) {
  // An area without plain web domains leaves "http" out, so that the tunnel
  // form falls back to the "all" list.
  Json domains = {{"all", area.all_domains}, {"cname", area.cname_domains}};
  // For area 3 the domains object holds only "all" and "cname"; areas 1 and 2 also get "http".
  if (!area.http_domains.empty()) domains["http"] = area.http_domains;
  return Json{{"id", area.id},         {"name", area.name},
              {"domain", area.domain}, {"bridge_port", area.bridge_port},
              {"status", 1},           {"config", {{"domain", domains}}}};
}

std::string EditionFileName(const Edition& edition) {
  // Traced for the first edition: "velmora-" + "windows" + "-amd64-" + "1.0" + "." + "0.18" +
  // ".zip" gives "velmora-windows-amd64-1.0.0.18.zip". Every other platform ends in ".tar.gz".
  return "velmora-" + edition.platform + "-" + edition.arch + "-" + edition.version + "." +
         edition.buildno + (edition.platform == "windows" ? ".zip" : ".tar.gz");
}

std::string DownloadBody(const std::string& file_name) {
  // The body depends only on the file name, so a given edition always yields the same bytes.
  return "Velmora client download placeholder: " + file_name + "\n";
}

}  // namespace cloudsim
