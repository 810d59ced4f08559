// The stand-in's fixed catalogue: service plans, areas (servers), client
// editions, notices, help articles and hardware products. Read-only content
// that every reset brings back unchanged; the mutable account state lives in
// Model.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace cloudsim {

using Json = nlohmann::json;

struct Plan {
  int64_t specid = 0;
  std::string name;
  int64_t price_cents = 0;  // per month
  int64_t rate_limit = 0;   // KB/s, 0 = unlimited
  int64_t flow_limit = 0;   // KB/s, 0 = unlimited
  int64_t max_conn = 0;     // 0 = unlimited
  int max_tunnel = 0;       // tunnels included per instance
  std::vector<std::string> tunnel_types;
  int domain_custom_number = 0;  // custom domains included per instance
  int max_addnumber = 0;         // instances included
  int64_t add_client_cents = 0;
  int64_t add_tunnel_cents = 0;
  int64_t add_domain_cents = 0;
};

struct Area {
  int64_t id = 0;
  std::string name;
  std::string domain;  // the server address clients connect to
  int bridge_port = 0;
  std::vector<std::string> http_domains;
  std::vector<std::string> all_domains;
  std::vector<std::string> cname_domains;
};

struct Edition {
  std::string platform;  // windows, linux, macos, freebsd
  std::string version;
  std::string buildno;
  std::string arch;  // amd64, 386, arm64
  std::string describe;
  std::string unzipoaw;
};

struct Article {
  int64_t id = 0;
  int catid = 0;  // 6: notices, 7: help articles
  std::string title;
  std::string body;
  std::string date;
};

struct Product {
  int64_t id = 0;
  std::string name;
  std::string price;
  std::string describe;
};

const std::vector<Plan>& Plans();
const Plan* FindPlan(int64_t specid);
const std::vector<Area>& Areas();
const Area* FindArea(int64_t id);
const std::vector<Edition>& Editions();
const std::vector<Article>& Articles();
const Article* FindArticle(int64_t id);
const std::vector<Product>& Products();

// Money in cents as the number the pages multiply (990 -> 9.9).
double CentsToNumber(int64_t cents);
// Money in cents as text with two decimals (10000 -> "100.00").
std::string CentsToText(int64_t cents);

// The JSON records the pages read.
Json PlanJson(const Plan& plan);
Json AreaJson(const Area& area);
// File name of an edition's download.
std::string EditionFileName(const Edition& edition);
// The bytes served for a download (a small placeholder archive text).
std::string DownloadBody(const std::string& file_name);

}  // namespace cloudsim
