// Model: the demo seed that a fresh stand-in and every reset start from.
//
// "demo" has a balance, a running professional plan, two instances in two
// areas and tunnels of every type; "newbie" has a balance but no plan. Both
// sign in with the demo password of the options (a demo value, not a secret).
#include "digest.h"
#include "model.h"
#include "model_fields.h"

namespace cloudsim {

void Model::seedLocked() {
  // Every container is emptied and both counters are restarted, so ids and ports are handed out
  // again from the same starting values on each reset.
  users_.clear();
  sessions_.clear();
  tokens_.clear();
  tickets_.clear();
  subscriptions_.clear();
  instances_.clear();
  tunnels_.clear();
  orders_.clear();
  topups_.clear();
  work_tokens_.clear();
  work_orders_.clear();
  next_id_ = 1001;
  next_port_ = 30001;
  int64_t now = Now();

  int64_t demo =
      addUserLocked("demo", options_.demo_password, "13800000000", "demo@velmora.example", 10000);
  users_[demo].nickname = "演示用户";
  addUserLocked("newbie", options_.demo_password, "13900000000", "newbie@velmora.example", 2000);

  Subscription sub;
  sub.authid = next_id_++;
  sub.userid = demo;
  sub.specid = 3;
  // The plan started 40 days before seeding and runs until 320 days after it.
  sub.start_time = now - 40 * kSecondsPerDay;
  sub.validity_time = now + 320 * kSecondsPerDay;
  subscriptions_[sub.authid] = sub;

  auto instance = [&](int64_t serverid, const std::string& remark, bool connected) {
    Instance inst;
    inst.id = next_id_++;
    inst.userid = demo;
    inst.serverid = serverid;
    inst.vkey = RandomHex(16);
    inst.remark = remark;
    inst.connected = connected;
    // Adding the id keeps creation times distinct and in id order.
    inst.insert_time = now - 30 * kSecondsPerDay + inst.id;
    instances_[inst.id] = inst;
    return inst.id;
  };
  // The home instance starts disconnected and the office one connected; the tunnels below hang off
  // these two ids.
  int64_t home = instance(1, "家里的 NAS", false);
  int64_t office = instance(2, "办公室", true);

  auto tunnel = [&](int64_t client, const std::string& type, const std::string& domain, bool custom,
                    const std::string& lan, std::vector<std::string> targets,
                    const std::string& remark, bool running) {
    Tunnel t;
    t.id = next_id_++;
    t.client_id = client;
    t.type = type;
    t.domain = domain;
    // Only non-custom domains get a host, their first label (e.g. "demonas"); custom domains and
    // tunnels without a domain keep it empty.
    t.host = custom || domain.empty() ? "" : domain.substr(0, domain.find('.'));
    t.is_custom = custom;
    t.lan_protocol = lan;
    t.targets = std::move(targets);
    t.remark = remark;
    t.running = running;
    // These types take sequential ports, so counting from 30001 the calls below give tcp 30001,
    // udp 30002, socks5 30003 and httpProxy 30004.
    if (type == "tcp" || type == "udp" || type == "socks5" || type == "httpProxy")
      t.port = next_port_++;
    // p2p and secret tunnels get a fresh RandomHex(8) secret on each seed.
    if (type == "p2p" || type == "secret") t.secret = RandomHex(8);
    t.insert_time = t.update_time = now - 20 * kSecondsPerDay + t.id;
    tunnels_[t.id] = t;
  };
  tunnel(home, "domain", "demonas.hk.velmora.example", false, "http", {"192.168.1.10:5000"},
         "NAS 管理页", true);
  tunnel(home, "domain", "www.demo-velmora.example", true, "https", {"192.168.1.10:443"},
         "自己的域名", true);
  tunnel(home, "tcp", "", false, "", {"192.168.1.20:22"}, "SSH", true);
  tunnel(home, "udp", "", false, "", {"192.168.1.30:53"}, "DNS", true);
  tunnel(home, "socks5", "", false, "", {"127.0.0.1:1080"}, "", true);
  tunnel(home, "httpProxy", "", false, "", {"127.0.0.1:3128"}, "代理", false);
  tunnel(office, "p2p", "", false, "", {"192.168.2.10:3389"}, "远程桌面", true);
  tunnel(office, "secret", "", false, "", {"192.168.2.11:22"}, "", true);
  // The last tunnel spreads one domain over two LAN targets.
  tunnel(office, "domain", "demooa01.sh.velmora.example", false, "https",
         {"192.168.2.12:443", "192.168.2.13:443"}, "OA 负载均衡", true);
}

}  // namespace cloudsim
