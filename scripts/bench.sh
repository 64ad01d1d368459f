#!/usr/bin/env bash
# Measures the tunnel against plain TCP and stunnel4 on this machine, loopback only.
#
# Builds a release build (build-bench/), then runs the same workloads through
#   raw      client -> real server
#   zub      client -> zubcc (client-mode agent) -> SSL -> zubss (server-mode agent) -> server
#   stunnel  client -> stunnel4 client -> SSL -> stunnel4 server -> server
# with the same RSA 2048 certificates and the cipher our agents negotiate, and prints one
# table with our ratio against stunnel4. It measures; it does not pass or fail.
#
# Usage: scripts/bench.sh [BUILD_DIR]     (default: build-bench)
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$src/build-bench}")
seconds=${BENCH_SECONDS:-3}      # length of the throughput and connection-rate runs
held=${BENCH_HELD:-500}          # connections held open at once
threads=${BENCH_THREADS:-8}      # clients opening connections in parallel

echo "bench: building release programs in $build" >&2
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUB_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
cmake -S "$src/bench" -B "$build/load" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build/load" >/dev/null
bin=$build/bin
load=$build/load/zubload

work=$(mktemp -d "${TMPDIR:-/tmp}/zubbench-XXXXXX")
pids=()
cleanup() {
  set +e
  if [ -n "${ZUB_ROOT:-}" ] && [ -x "$bin/zubsc" ]; then
    for s in "${services[@]:-}"; do [ -n "$s" ] && "$bin/zubsc" stop "$s" >/dev/null 2>&1; done
  fi
  for p in "${pids[@]:-}"; do [ -n "$p" ] && kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
services=()

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

wait_port() { # port: waits until something listens there
  for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "bench: nothing listens on port $1" >&2
  return 1
}

rss_kb() { # pids...: summed resident set size in kB
  local total=0
  for p in "$@"; do
    total=$((total + $(awk '/^VmRSS:/ {print $2}' /proc/"$p"/status)))
  done
  echo "$total"
}

# ---- certificates: one CA, a server certificate and a client certificate, RSA 2048 -----
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
  -subj "/O=Zub Bench/CN=Bench CA" 2>/dev/null
sign() { # name subject: signs name.req into name.pem
  openssl x509 -req -in "$1.req" -CA ca.pem -CAkey ca.key -set_serial "$RANDOM$RANDOM" \
    -days 2 -out "$1.pem" 2>/dev/null
}

# ---- real servers ------------------------------------------------------------------------
"$load" echo > echo.port &
pids+=($!)
iperf_port=$(free_port)
iperf3 -s -B 127.0.0.1 -p "$iperf_port" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -s echo.port ] && break; sleep 0.1; done
echo_port=$(cat echo.port)
wait_port "$iperf_port"

# ---- our agents: configurations made with czub, services installed and started with zubsc
export ZUB_ROOT=$work/root
export ZUB_EVENTLOG=$work/events.log
mkdir -p "$ZUB_ROOT"
pw=bench-password
czub() { "$bin/czub" -f "$1" -z "$pw" "${@:2}"; }
agent_config() { # file subject: key, certificate request, signed certificate, root
  local conf=$1 name
  name=$(basename "$conf" .zub)
  czub "$conf" -key -gen -N agentkey -K 2048 >/dev/null
  czub "$conf" -key -Req -N agentkey -D "$2" -O "$name.req" >/dev/null
  sign "$name"
  czub "$conf" -cert -insert -N agentcert -I "$name.pem" >/dev/null
  czub "$conf" -root -insert -N benchca -I ca.pem >/dev/null
}
agent_config "$work/server.zub" "/O=Zub Bench/CN=server agent"
agent_config "$work/client.zub" "/O=Zub Bench/CN=client agent"

# Two sessions on each side: one to the echo server, one to the iperf3 server. Both agents
# run on this computer, so the client-mode sessions and server-mode sessions have their own
# names ("echo_c" talks to "echo_s").
declare -A cc_port ss_port
target_port() { [ "$1" = echo ] && echo "$echo_port" || echo "$iperf_port"; }
for s in echo iperf; do
  cc_port[$s]=$(free_port)
  ss_port[$s]=$(free_port)
  czub "$work/server.zub" -session -insert -N "${s}_s" -L "${ss_port[$s]}" -G 127.0.0.1 \
    -H 127.0.0.1 -P "$(target_port $s)" -A agentkey -B agentcert -X benchca -M -e -j -Z 1 \
    >/dev/null
  czub "$work/client.zub" -session -insert -N "${s}_c" -L "${cc_port[$s]}" \
    -H 127.0.0.1 -P "${ss_port[$s]}" -A agentkey -B agentcert -X benchca -M -e -j -Z 1 \
    >/dev/null
  # The client agent takes only the server agent's certificate, not any the CA signed.
  czub "$work/client.zub" -partner -insert -N "${s}_c" -J "/O=Zub Bench/CN=server agent" \
    >/dev/null
done
for s in echo iperf; do
  echo "$pw" | "$bin/zubsc" install -p "${s}_s" "$bin/zubss" "$work/server.zub" >/dev/null
  echo "$pw" | "$bin/zubsc" install -p "${s}_c" "$bin/zubcc" "$work/client.zub" >/dev/null
  services+=("ZUB Server - ${s}_s" "ZUB Server - ${s}_c")
done

# FTP: pyftpdlib with a 200 MiB file, and an "ftp" session on each side in front of it.
mkdir -p ftphome
head -c $((200 << 20)) /dev/urandom > ftphome/big.bin
/usr/bin/python3 "$src/tests/protocols/ftp_peer.py" server "$work/ftphome" "$work/ftpd.port" \
  >"$work/ftpd.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -s ftpd.port ] && break; sleep 0.1; done
ftpd_port=$(cat ftpd.port)
cc_port[ftp]=$(free_port)
ss_port[ftp]=$(free_port)
czub "$work/server.zub" -session -insert -N ftp_s -L "${ss_port[ftp]}" -G 127.0.0.1 \
  -H 127.0.0.1 -P "$ftpd_port" -A agentkey -B agentcert -X benchca -M -e -j -Z 1 -o ftp \
  >/dev/null
czub "$work/client.zub" -session -insert -N ftp_c -L "${cc_port[ftp]}" \
  -H 127.0.0.1 -P "${ss_port[ftp]}" -A agentkey -B agentcert -X benchca -M -e -j -Z 1 -o ftp \
  >/dev/null
echo "$pw" | "$bin/zubsc" install -p ftp_s "$bin/zubss" "$work/server.zub" >/dev/null
echo "$pw" | "$bin/zubsc" install -p ftp_c "$bin/zubcc" "$work/client.zub" >/dev/null
services+=("ZUB Server - ftp_s" "ZUB Server - ftp_c")

for svc in "${services[@]}"; do "$bin/zubsc" start "$svc" >/dev/null; done

service_pid() { # session
  awk '$1 == "pid" {print $2}' "$ZUB_ROOT/run/services/"*"$1.status"
}

# ---- stunnel4 with its own RSA 2048 keys signed by the same CA ----------------------------
for side in stserver stclient; do
  openssl req -newkey rsa:2048 -nodes -keyout "$side.key" -out "$side.req" \
    -subj "/O=Zub Bench/CN=$side" 2>/dev/null
  sign "$side"
done

# ---- the workloads -----------------------------------------------------------------------
declare -A result
measure() { # name echo_port iperf_port pids...
  local name=$1 eport=$2 iport=$3
  shift 3
  echo "bench: $name" >&2
  result[$name,throughput]=$(iperf3 -c 127.0.0.1 -p "$iport" -t "$seconds" -J 2>/dev/null |
    python3 -c 'import json, sys
print("%.2f" % (json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"] / 1e9))')
  result[$name,rate]=$("$load" rate 127.0.0.1 "$eport" "$seconds" "$threads" |
    sed -n 's/.*conn_per_s=\([0-9.]*\).*/\1/p')
  result[$name,latency]=$("$load" latency 127.0.0.1 "$eport" 2000 |
    sed -n 's/.*latency_us=\([0-9.]*\).*/\1/p')
  local before=0 during=0 line held_out
  [ $# -gt 0 ] && before=$(rss_kb "$@")
  coproc HOLD { "$load" hold 127.0.0.1 "$eport" "$held" 20; }
  held_out=""
  while IFS= read -r -t 120 line <&"${HOLD[0]}"; do
    [ "$line" = held ] && break
    held_out+="$line"$'\n'
  done
  [ $# -gt 0 ] && during=$(rss_kb "$@")
  echo >&"${HOLD[1]}"
  wait "$HOLD_PID" || true
  result[$name,held]=$(sed -n 's/.*msgs_per_s=\([0-9.]*\).*/\1/p' <<<"$held_out")
  if [ $# -gt 0 ]; then
    result[$name,memory]=$(python3 -c "print('%.1f' % (($during - $before) / $held))")
  else
    result[$name,memory]=-
  fi
}

measure raw "$echo_port" "$iperf_port"
measure zub "${cc_port[echo]}" "${cc_port[iperf]}" \
  "$(service_pid echo_c)" "$(service_pid echo_s)"

# stunnel4 gets the cipher our agents negotiated.
# The event-log text ends in the escape of its newline ("\n").
cipher=$(awk -F'cipher: ' '/CONNECT session: echo_c,/ {c = $2; sub(/\\n$/, "", c)}
  c != "" && c != "N/A" {print c; exit}' "$ZUB_EVENTLOG")
if [[ $cipher == TLS_* ]]; then
  cipher_lines="sslVersionMin = TLSv1.3
ciphersuites = $cipher"
else
  cipher_lines="sslVersionMax = TLSv1.2
ciphers = $cipher"
fi
declare -A stc_port sts_port
for s in echo iperf; do stc_port[$s]=$(free_port); sts_port[$s]=$(free_port); done
stunnel_conf() { # side client_flag: one service per session, all alike but for the ports
  local side=$1 client=$2 s accept connect
  printf 'foreground = quiet\npid =\ndebug = 3\noutput = %s\n' "$work/stunnel-$side.log"
  for s in echo iperf; do
    if [ "$client" = yes ]; then
      accept=${stc_port[$s]} connect=${sts_port[$s]}
    else
      accept=${sts_port[$s]} connect=$(target_port $s)
    fi
    printf '[%s]\nclient = %s\naccept = 127.0.0.1:%s\nconnect = 127.0.0.1:%s\n' \
      "$s" "$client" "$accept" "$connect"
    printf 'cert = st%s.pem\nkey = st%s.key\nCAfile = ca.pem\nverifyChain = yes\n' "$side" "$side"
    printf 'socket = l:TCP_NODELAY=1\nsocket = r:TCP_NODELAY=1\n%s\n' "$cipher_lines"
  done
}
stunnel_conf server no > stunnel-server.conf
stunnel_conf client yes > stunnel-client.conf
stunnel4 stunnel-server.conf & st_server=$!; pids+=($st_server)
stunnel4 stunnel-client.conf & st_client=$!; pids+=($st_client)
for s in echo iperf; do wait_port "${sts_port[$s]}"; wait_port "${stc_port[$s]}"; done
measure stunnel "${stc_port[echo]}" "${stc_port[iperf]}" "$st_client" "$st_server"

# FTP: the same passive download straight from the server and through the agents, taking
# turns, three times each. stunnel4 relays one port to one port and cannot carry the data
# connections that FTP opens on ports the server names.
ftp_runs=${BENCH_FTP_RUNS:-3}
ftp_speed() { # port: one passive download of big.bin in MiB/s
  curl -sS -o /dev/null -w '%{speed_download}' "ftp://user:pw@127.0.0.1:$1/big.bin" |
    python3 -c 'import sys; print("%.1f" % (float(sys.stdin.read()) / 1048576))'
}
ftp_raw=() ftp_zub=()
echo "bench: ftp" >&2
for _ in $(seq "$ftp_runs"); do
  ftp_raw+=("$(ftp_speed "$ftpd_port")")
  ftp_zub+=("$(ftp_speed "${cc_port[ftp]}")")
done
summary() { # values...: "median [min-max]"
  python3 -c 'import statistics, sys
v = sorted(float(x) for x in sys.argv[1:])
print("%.1f [%.1f-%.1f]" % (statistics.median(v), v[0], v[-1]))' "$@"
}
median() { python3 -c 'import statistics, sys; print(statistics.median(float(x) for x in sys.argv[1:]))' "$@"; }

# ---- the table ---------------------------------------------------------------------------
ratio() { # ours theirs
  python3 -c "a, b = '$1', '$2'
known = a not in ('', '-') and b not in ('', '-') and float(b) != 0
print('%.2f' % (float(a) / float(b)) if known else '-')"
}
echo
echo "ZUB agents against stunnel4 on loopback ($(nproc) CPUs; RSA 2048," \
  "cipher ${cipher:-unknown}, session cache on in both)"
printf '%-44s %12s %12s %12s %10s\n' "figure" "raw TCP" "zubcc/zubss" "stunnel4" "zub/stunnel"
row() { # label key
  printf '%-44s %12s %12s %12s %10s\n' "$1" "${result[raw,$2]:--}" "${result[zub,$2]:--}" \
    "${result[stunnel,$2]:--}" "$(ratio "${result[zub,$2]:-}" "${result[stunnel,$2]:-}")"
}
row "single-stream throughput, Gbit/s (iperf3)" throughput
row "new connections/s with a 64-byte echo" rate
row "round-trip latency, median us (64 bytes)" latency
row "$held connections held: messages/s" held
row "memory per open connection, KiB (both ends)" memory
echo "(throughput, connections/s and messages/s: higher is better; latency and memory: lower)"
echo
echo "FTP passive download of 200 MiB with curl from pyftpdlib, MiB/s: median [min-max] of" \
  "$ftp_runs runs, taken in turns"
printf '%-24s %-24s %-34s %s\n' "straight to the server" "through zubcc/zubss" "stunnel4" \
  "zub/straight"
printf '%-24s %-24s %-34s %s\n' "$(summary "${ftp_raw[@]}")" "$(summary "${ftp_zub[@]}")" \
  "cannot carry FTP data connections" \
  "$(ratio "$(median "${ftp_zub[@]}")" "$(median "${ftp_raw[@]}")")"
