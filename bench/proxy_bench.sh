#!/usr/bin/env bash
# Proxy benchmark: the same small JSON request, measured side by side
#   direct   wrk -> upstream nginx (a fixed JSON reply)
#   nginx    wrk -> nginx as a proxy (a new upstream connection per request,
#            its default) -> upstream
#   console  wrk -> the console's /api/server/list (signed in; a new upstream
#            connection per request) -> upstream
# at 1, 16 and 64 connections, reporting requests per second, p50 and p99
# latency, and the console/nginx ratios. Usage: proxy_bench.sh BUILD_DIR
set -euo pipefail
build="$(cd "${1:?usage: proxy_bench.sh BUILD_DIR}" && pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"
duration="${BENCH_DURATION:-5s}"
work="$(mktemp -d /tmp/velmora-bench-XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [[ -f $work/upstream.pid ]] && kill "$(cat "$work/upstream.pid")" 2>/dev/null || true
  [[ -f $work/proxy.pid ]] && kill "$(cat "$work/proxy.pid")" 2>/dev/null || true
  sleep 0.2
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }
wait_port() {
  for _ in $(seq 1 200); do
    (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "port $1 did not open" >&2
  return 1
}

up_port=$(free_port); proxy_port=$(free_port); sim_port=$(free_port)
web_port=$(free_port); main_port=$(free_port)

# nginx configurations: the upstream answers every POST with a fixed reply.
nginx_conf() {  # name listen-port location-body
  mkdir -p "$work/$1/logs"
  cat >"$work/$1/nginx.conf" <<CONF
worker_processes 1;
daemon on;
pid $work/$1.pid;
error_log $work/$1/logs/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/$1/body;
  proxy_temp_path $work/$1/proxy;
  fastcgi_temp_path $work/$1/fastcgi;
  uwsgi_temp_path $work/$1/uwsgi;
  scgi_temp_path $work/$1/scgi;
  server {
    listen 127.0.0.1:$2;
    location / { $3 }
  }
}
CONF
  nginx -p "$work/$1" -c "$work/$1/nginx.conf"
}
reply='{"errcode":"200","errmsg":"ok","data":[{"serverid":1,"name":"华东节点","domain":"cn-east.velmora.example"},{"serverid":2,"name":"华南节点","domain":"cn-south.velmora.example"}],"page_total":1}'
nginx_conf upstream "$up_port" "default_type application/json; return 200 '$reply';"
nginx_conf proxy "$proxy_port" "proxy_pass http://127.0.0.1:$up_port;"
wait_port "$up_port"; wait_port "$proxy_port"

# The stand-in signs the console in; the cloud API is the upstream nginx.
cat >"$work/velmora.toml" <<CONF
site_api_url = "http://127.0.0.1:$up_port/api/"
site_connect_url = "http://127.0.0.1:$sim_port/account/"
site_pay_url = "http://127.0.0.1:$sim_port/pay/"
app_home_url = "http://127.0.0.1:$sim_port/site/"
CONF
"$build/bin/velmora-cloudsim" --listen "127.0.0.1:$sim_port" --config "$work/velmora.toml" >"$work/sim.log" 2>&1 &
pids+=($!)
mkdir -p "$work/run"
(cd "$work/run" && exec "$build/bin/velmora-webui" -http-web-port="$web_port" -http-main-port="$main_port" run -config="$work/velmora.toml") >"$work/console.log" 2>&1 &
pids+=($!)
wait_port "$sim_port"; wait_port "$web_port"

login=$(curl -s -d 'username=demo&password=velmora-demo' "http://127.0.0.1:$web_port/login")
auth=$(printf '%s' "$login" | python3 -c 'import json,sys;print(json.load(sys.stdin)["url"])')
cookie=$(curl -s -o /dev/null -D - "http://127.0.0.1:$web_port$auth" | sed -n 's/^Set-Cookie: \(velmora_session=[^;]*\).*/\1/Ip' | tr -d '\r')
[[ -n $cookie ]] || { echo "sign-in for the benchmark failed: $login" >&2; exit 1; }

cat >"$work/post.lua" <<LUA
wrk.method = "POST"
wrk.body = ""
wrk.headers["Cookie"] = "$cookie"
LUA

# run LABEL URL CONNECTIONS -> "rps p50_ms p99_ms"
measure() {
  local out
  out=$(wrk -t "$(( $3 < 2 ? 1 : 2 ))" -c "$3" -d "$duration" --latency -s "$work/post.lua" "$2")
  local rps p50 p99
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p50=$(awk '$1=="50%" {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {print $2}' <<<"$out")
  echo "$rps $(to_ms "$p50") $(to_ms "$p99")"
}
to_ms() {
  python3 - "$1" <<'PY'
import re, sys
m = re.match(r"([0-9.]+)(us|ms|s)", sys.argv[1])
v, u = float(m.group(1)), m.group(2)
print(round(v / 1000 if u == "us" else v * 1000 if u == "s" else v, 3))
PY
}

printf 'Proxy benchmark, %s per run, %s\n' "$duration" "$(date -u +%Y-%m-%dT%H:%MZ)"
printf '%-6s %-8s %12s %10s %10s\n' conns target req/s p50_ms p99_ms
for c in 1 16 64; do
  read -r d_rps d_p50 d_p99 < <(measure direct "http://127.0.0.1:$up_port/api/v1/vpc/getServerList" "$c")
  read -r n_rps n_p50 n_p99 < <(measure nginx "http://127.0.0.1:$proxy_port/api/v1/vpc/getServerList" "$c")
  read -r v_rps v_p50 v_p99 < <(measure console "http://127.0.0.1:$web_port/api/server/list" "$c")
  printf '%-6s %-8s %12s %10s %10s\n' "$c" direct "$d_rps" "$d_p50" "$d_p99"
  printf '%-6s %-8s %12s %10s %10s\n' "$c" nginx "$n_rps" "$n_p50" "$n_p99"
  printf '%-6s %-8s %12s %10s %10s\n' "$c" console "$v_rps" "$v_p50" "$v_p99"
  python3 - "$c" "$d_p50" "$n_rps" "$n_p50" "$v_rps" "$v_p50" <<'PY'
import sys
c, d50, nrps, n50, vrps, v50 = sys.argv[1], *map(float, sys.argv[2:])
added_n, added_v = max(n50 - d50, 1e-9), v50 - d50
print(f"{c:<6} ratios   throughput console/nginx {vrps / nrps:.2f} (goal >= 1.00), "
      f"added p50 console/nginx {added_v / added_n:.2f} (goal <= 1.20)")
PY
done
# The console must have forwarded to the upstream, not answered from a gate.
check=$(curl -s -H "Cookie: $cookie" -d '' "http://127.0.0.1:$web_port/api/server/list")
[[ $check == *'"errcode":"200"'* ]] || { echo "the console did not forward to the upstream: $check" >&2; exit 1; }
