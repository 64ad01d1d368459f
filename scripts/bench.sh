#!/usr/bin/env bash
# Measures the tunnel against plain TCP and stunnel4 on this machine, loopback only.
#
# Builds a release build (build-bench/), then runs the same workloads through
#   raw      client -> real server
#   zub      client -> zubcc (client-mode agent) -> SSL -> zubss (server-mode agent) -> server
#   stunnel  client -> stunnel4 client -> SSL -> stunnel4 server -> server
# with the same RSA 2048 certificates and the cipher our agents negotiate. Every workload runs
# BENCH_REPS times (default 3) with the three peers in rotated order (raw zub stunnel, then
# zub stunnel raw, ...), and the table gives each figure's median and, in brackets, its range.
# It measures; it does not pass or fail.
#
# A second table times zubsc and the session monitor on another computer: this machine reached
# through an sshd of the benchmark's own on loopback, each verb against one `ssh HOST true`,
# BENCH_REPS times, every verb starting without a shared connection (and the monitor's poll
# once more over the connection the first poll left).
#
# Usage: scripts/bench.sh [BUILD_DIR]     (default: build-bench)
# Environment: BENCH_REPS, BENCH_SECONDS (length of the timed runs), BENCH_HELD (connections
# held for the message rate), BENCH_MANY (connections opened one after another, memory
# measured there), BENCH_MOST (connections held at the end of that run; 0 = none),
# BENCH_PEERS (a subset of "raw zub stunnel"), BENCH_PARTS (a subset of "agents remote") and
# BENCH_NODELAY (1, the default: the agents' sessions are made with czub's -j, no TCP delay, as
# stunnel4 is configured; 0: without it, as a session made without -j runs).
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$src/build-bench}")
reps=${BENCH_REPS:-3}
seconds=${BENCH_SECONDS:-3}
held=${BENCH_HELD:-500}
many=${BENCH_MANY:-5000}
most=${BENCH_MOST:-10000}
threads=8                      # clients opening connections in parallel for the rate
# shellcheck disable=SC2206
peers=(${BENCH_PEERS:-raw zub stunnel})
parts=" ${BENCH_PARTS:-agents remote} "
nodelay=${BENCH_NODELAY:-1}
# czub's option for the agents' sessions: -j (no TCP delay) unless BENCH_NODELAY=0.
nodelay_option=-j
[ "$nodelay" = 0 ] && nodelay_option=
depth=16                       # messages in flight for the pipelined figure

# A process that relays a connection holds two descriptors for it; raise the limit for
# everything started from here (the hard limit too, where this user may).
want_files=$((2 * (most > many ? most : many) + 200))
if [ "$(ulimit -Hn)" != unlimited ] && [ "$(ulimit -Hn)" -lt "$want_files" ]; then
  ulimit -Hn "$want_files" 2>/dev/null || true
fi
ulimit -Sn "$(ulimit -Hn)"
if [ "$(ulimit -Sn)" != unlimited ] && [ "$(ulimit -Sn)" -lt "$want_files" ]; then
  # stunnel4 also caps its clients at 125/256 of its descriptors.
  most=$((($(ulimit -Sn) * 125 / 256 - 50) / 100 * 100))
  echo "bench: open-file limit $(ulimit -Sn) is below $want_files; $most connections at most" >&2
  [ "$many" -gt "$most" ] && many=$most
fi

echo "bench: building release programs in $build" >&2
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUB_TESTS=OFF -DZUB_BENCH=ON \
  >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
cmake -S "$src/bench" -B "$build/load" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build/load" >/dev/null
bin=$build/bin
load=$build/load/zubload

work=$(mktemp -d "${TMPDIR:-/tmp}/zubbench-XXXXXX")
pids=()
services=()
cleanup() {
  set +e
  [ -x "$work/remote-zubsc" ] && "$work/remote-zubsc" shutdown >/dev/null 2>&1
  if [ -n "${ZUB_ROOT:-}" ] && [ -x "$bin/zubsc" ]; then
    for s in "${services[@]:-}"; do [ -n "$s" ] && "$bin/zubsc" stop "$s" >/dev/null 2>&1; done
  fi
  for p in "${pids[@]:-}"; do [ -n "$p" ] && kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

source "$src/scripts/ports.sh"

wait_port() { # port: waits until something listens there
  for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "bench: nothing listens on port $1" >&2
  return 1
}

rss_kb() { # pids...: summed resident set size in kB
  local total=0 p
  for p in "$@"; do total=$((total + $(awk '/^VmRSS:/ {print $2}' /proc/"$p"/status))); done
  echo "$total"
}

cpu_ticks() { # pids...: summed user and system time in clock ticks
  local total=0 p
  for p in "$@"; do total=$((total + $(awk '{print $14 + $15}' /proc/"$p"/stat))); done
  echo "$total"
}

# Waits until the summed RSS of the pids has stopped falling (at most 30 s) and prints it.
settled_rss_kb() {
  local last now steady=0
  last=$(rss_kb "$@")
  for _ in $(seq 60); do
    sleep 0.5
    now=$(rss_kb "$@")
    if [ "$now" -ge "$last" ]; then steady=$((steady + 1)); else steady=0; fi
    last=$now
    [ "$steady" -ge 4 ] && break
  done
  echo "$last"
}

calc() { python3 -c "print($1)"; }

# One cell: the median and, with more than one repetition, the range.
cell() { # values...
  python3 - "$@" <<'EOF'
import statistics, sys
vals = [float(v) for v in sys.argv[1:] if v not in ("", "-")]
if not vals:
    print("-")
else:
    fmt = (lambda x: "%.0f" % x) if max(vals) >= 1000 else (lambda x: "%.2f" % x if max(vals) < 10 else "%.1f" % x)
    med = statistics.median(vals)
    print(fmt(med) if len(vals) == 1 else "%s (%s-%s)" % (fmt(med), fmt(min(vals)), fmt(max(vals))))
EOF
}
ratio() { # ours... -- theirs...: the ratio of the medians
  python3 - "$@" <<'EOF'
import statistics, sys
args = sys.argv[1:]
cut = args.index("--")
a = [float(v) for v in args[:cut] if v not in ("", "-")]
b = [float(v) for v in args[cut + 1:] if v not in ("", "-")]
print("%.2f" % (statistics.median(a) / statistics.median(b)) if a and b and statistics.median(b) else "-")
EOF
}

# ---- certificates: one CA, a server certificate and a client certificate, RSA 2048 -----
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
  -subj "/O=Zub Bench/CN=Bench CA" 2>/dev/null
sign() { # name: signs name.req into name.pem
  openssl x509 -req -in "$1.req" -CA ca.pem -CAkey ca.key -set_serial "$RANDOM$RANDOM" \
    -days 2 -out "$1.pem" 2>/dev/null
}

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

# ---- another computer: zubsc and the monitor over ssh -------------------------------------
# This machine behind an sshd of our own on loopback, with its own host and user keys; "its"
# zubsc keeps its state under a root of its own. The user settings of the remote layer (under
# a per-user directory of the benchmark's) point ssh at the client configuration.
remote_sshd() {
  local dir=$work/ssh port user
  user=$(id -un)
  mkdir -p "$dir"
  ssh-keygen -q -t ed25519 -N '' -f "$dir/host_key"
  ssh-keygen -q -t ed25519 -N '' -f "$dir/user_key"
  cp "$dir/user_key.pub" "$dir/authorized_keys"
  port=$(free_port)
  cat > "$dir/sshd_config" <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $dir/host_key
AuthorizedKeysFile $dir/authorized_keys
AllowUsers $user
PidFile none
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
PrintMotd no
PrintLastLog no
SetEnv SHLVL=2
LogLevel ERROR
EOF
  if [ "$(id -u)" = 0 ]; then
    # sshd as root wants /run/sshd: a mount namespace of its own with a fresh /run.
    unshare -m sh -c "mount -t tmpfs -o mode=0755 zubbench /run && mkdir -m 0755 /run/sshd &&
      exec /usr/sbin/sshd -D -e -f '$dir/sshd_config'" 2>"$dir/sshd.log" &
  else
    /usr/sbin/sshd -D -e -f "$dir/sshd_config" 2>"$dir/sshd.log" &
  fi
  pids+=($!)
  wait_port "$port"
  echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$dir/host_key.pub")" > "$dir/known_hosts"
  cat > "$dir/ssh_config" <<EOF
Host zubremote
  HostName 127.0.0.1
  Port $port
  User $user
  IdentityFile $dir/user_key
  IdentitiesOnly yes
  UserKnownHostsFile $dir/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
EOF
}

remote_settings() { # ssh-command remote-zubsc: the remote layer's settings of this user
  local key=$XDG_CONFIG_HOME/zub/registry/HKCU/Software/Korvanta/ZUBMGR
  mkdir -p "$key"
  printf '# zub registry values: name, type, data\nRemoteZubsc\tREG_SZ\t%s\nSshCommand\tREG_SZ\t%s\n' \
    "$2" "$1" > "$key/#values"
}

declare -A remote   # remote[verb] = the milliseconds of the repetitions, space-separated
remote_ms() { # verb command...: runs the command from no shared connection and notes its time
  ssh -F "$work/ssh/ssh_config" -o ControlPath="$XDG_RUNTIME_DIR/zub-ssh/%C" -O exit zubremote \
    >/dev/null 2>&1 || true
  remote_shared_ms "$@"
}
remote_shared_ms() { # verb command...: the same over the shared connection as it stands
  local verb=$1 t0 t1
  shift
  t0=$(date +%s%N)
  if ! "$@" >>"$work/remote.out" 2>&1 </dev/null; then
    echo "bench: failed on the other computer: $*" >&2
    tail -5 "$work/remote.out" >&2
    return 1
  fi
  t1=$(date +%s%N)
  remote[$verb]="${remote[$verb]:-} $(((t1 - t0) / 1000000))"
}

remote_zubsc() { "$bin/zubsc" -c zubremote "$@"; }
remote_install() { printf '%s\n' "$pw" | remote_zubsc install -p "$@"; }

remote_row() {
  echo "bench: another computer" >&2
  export XDG_CONFIG_HOME=$work/user XDG_RUNTIME_DIR=$work/rt
  mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
  remote_sshd
  printf '#!/bin/sh\nZUB_ROOT=%s ZUB_EVENTLOG=%s exec %s "$@"\n' "$work/remote-root" \
    "$work/remote-events.log" "$bin/zubsc" > "$work/remote-zubsc"
  chmod 755 "$work/remote-zubsc"
  mkdir -p "$work/remote-root"
  remote_settings "ssh -F $work/ssh/ssh_config" "$work/remote-zubsc"
  agent_config "$work/remote.zub" "/O=Zub Bench/CN=remote agent"
  local s rep
  for s in r1 r2 r3; do
    czub "$work/remote.zub" -session -insert -N "$s" -L "$(free_port)" -G 127.0.0.1 \
      -H 127.0.0.1 -P 9 -A agentkey -B agentcert -X benchca -M -e -j -Z 1 >/dev/null
  done
  for ((rep = 0; rep < reps; rep++)); do
    remote_ms ssh ssh -F "$work/ssh/ssh_config" zubremote true
    remote_ms install remote_install r1 "$bin/zubss" "$work/remote.zub"
    remote_ms start remote_zubsc start r1
    remote_ms list remote_zubsc list
    for s in r2 r3; do
      remote_install "$s" "$bin/zubss" "$work/remote.zub" >/dev/null
      remote_zubsc start "$s" >/dev/null
    done
    remote_ms poll "$bin/zubpoll" zubremote r1 r2 r3
    # The monitor polls every ten seconds, so a shared connection (kept a minute) is there.
    remote_shared_ms poll_shared "$bin/zubpoll" zubremote r1 r2 r3
    remote_ms stop remote_zubsc stop r1
    for s in r1 r2 r3; do remote_zubsc remove "$s" >/dev/null; done
  done
}

remote_table() {
  echo
  echo "zubsc and the session monitor on another computer: this machine through an sshd on" \
    "loopback, every verb but the later poll starting without a shared connection;" \
    "milliseconds, median (range) of $reps runs, and the ratio of the medians to one" \
    "\`ssh HOST true\`"
  echo
  echo "| what | ms | against ssh HOST true | at most |"
  echo "| --- | ---: | ---: | ---: |"
  local verb label limit
  # shellcheck disable=SC2086
  while IFS='|' read -r verb label limit; do
    echo "| $label | $(cell ${remote[$verb]:-}) | $(ratio ${remote[$verb]:-} -- ${remote[ssh]:-}) |" \
      "$limit |"
  done <<'EOF'
ssh|`ssh HOST true`|1
install|`zubsc -c HOST install -p`|3
start|`zubsc -c HOST start`|2
stop|`zubsc -c HOST stop`|2
list|`zubsc -c HOST list`|2
poll|the monitor's first poll of three running sessions|1.5
poll_shared|a later poll, over the shared connection|1.5
EOF
}

if [[ $parts != *" agents "* ]]; then
  [[ $parts == *" remote "* ]] && remote_row && remote_table
  exit 0
fi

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
    -H 127.0.0.1 -P "$(target_port $s)" -A agentkey -B agentcert -X benchca -M -e \
    $nodelay_option -Z 1 >/dev/null
  czub "$work/client.zub" -session -insert -N "${s}_c" -L "${cc_port[$s]}" \
    -H 127.0.0.1 -P "${ss_port[$s]}" -A agentkey -B agentcert -X benchca -M -e \
    $nodelay_option -Z 1 >/dev/null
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
  -H 127.0.0.1 -P "$ftpd_port" -A agentkey -B agentcert -X benchca -M -e $nodelay_option -Z 1 \
  -o ftp >/dev/null
czub "$work/client.zub" -session -insert -N ftp_c -L "${cc_port[ftp]}" \
  -H 127.0.0.1 -P "${ss_port[ftp]}" -A agentkey -B agentcert -X benchca -M -e $nodelay_option \
  -Z 1 -o ftp >/dev/null
echo "$pw" | "$bin/zubsc" install -p ftp_s "$bin/zubss" "$work/server.zub" >/dev/null
echo "$pw" | "$bin/zubsc" install -p ftp_c "$bin/zubcc" "$work/client.zub" >/dev/null
services+=("ZUB Server - ftp_s" "ZUB Server - ftp_c")

for svc in "${services[@]}"; do "$bin/zubsc" start "$svc" >/dev/null; done

service_pid() { # session
  awk '$1 == "pid" {print $2}' "$ZUB_ROOT/run/services/"*"$1.status"
}

# stunnel4 gets the cipher our agents negotiate: one connection through them tells it.
"$load" latency 127.0.0.1 "${cc_port[echo]}" 1 >/dev/null
cipher=""
for _ in $(seq 50); do
  # The event-log text ends in the escape of its newline ("\n").
  cipher=$(awk -F'cipher: ' '/CONNECT session: echo_c,/ {c = $2; sub(/\\n$/, "", c)}
    c != "" && c != "N/A" {print c; exit}' "$ZUB_EVENTLOG")
  [ -n "$cipher" ] && break
  sleep 0.1
done
if [[ $cipher == TLS_* ]]; then
  cipher_lines="sslVersionMin = TLSv1.3
ciphersuites = $cipher"
else
  cipher_lines="sslVersionMax = TLSv1.2
ciphers = $cipher"
fi

# ---- stunnel4 with its own RSA 2048 keys signed by the same CA ----------------------------
for side in stserver stclient; do
  openssl req -newkey rsa:2048 -nodes -keyout "$side.key" -out "$side.req" \
    -subj "/O=Zub Bench/CN=$side" 2>/dev/null
  sign "$side"
done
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

# Where each peer listens, and the processes that carry its connections (none for raw).
declare -A echo_at iperf_at carriers
echo_at[raw]=$echo_port iperf_at[raw]=$iperf_port carriers[raw]=""
echo_at[zub]=${cc_port[echo]} iperf_at[zub]=${cc_port[iperf]}
carriers[zub]="$(service_pid echo_c) $(service_pid echo_s)"
echo_at[stunnel]=${stc_port[echo]} iperf_at[stunnel]=${stc_port[iperf]}
carriers[stunnel]="$st_client $st_server"

# ---- the workloads -----------------------------------------------------------------------
declare -A result   # result[peer,figure] = the values of the repetitions, space-separated
record() { result[$1,$2]="${result[$1,$2]:-} $3"; }

gbits() {
  python3 -c 'import json, sys
print("%.2f" % (json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"] / 1e9))'
}

measure() { # peer
  local peer=$1 eport=${echo_at[$1]} iport=${iperf_at[$1]} line out before cpu0 cpu1
  # shellcheck disable=SC2206
  local pidlist=(${carriers[$1]})
  echo "bench: $peer" >&2
  record "$peer" throughput "$(iperf3 -c 127.0.0.1 -p "$iport" -t "$seconds" -J 2>/dev/null | gbits)"
  record "$peer" streams "$(iperf3 -c 127.0.0.1 -p "$iport" -t "$seconds" -P 4 -J 2>/dev/null |
    gbits)"

  [ ${#pidlist[@]} -gt 0 ] && cpu0=$(cpu_ticks "${pidlist[@]}")
  out=$("$load" rate 127.0.0.1 "$eport" "$seconds" "$threads")
  record "$peer" rate "$(sed -n 's/.*conn_per_s=\([0-9.]*\).*/\1/p' <<<"$out")"
  if [ ${#pidlist[@]} -gt 0 ]; then
    cpu1=$(cpu_ticks "${pidlist[@]}")
    local done
    done=$(sed -n 's/.*done=\([0-9]*\).*/\1/p' <<<"$out")
    record "$peer" cpu "$(calc "'%.2f' % (($cpu1 - $cpu0) / $(getconf CLK_TCK) / ${done:-0} * 1000) \
      if ${done:-0} else '-'")"
  fi
  record "$peer" latency "$("$load" latency 127.0.0.1 "$eport" 2000 |
    sed -n 's/.*latency_us=\([0-9.]*\).*/\1/p')"
  record "$peer" pipelined "$("$load" pipeline 127.0.0.1 "$eport" "$seconds" "$depth" |
    sed -n 's/.*pipelined_per_s=\([0-9.]*\).*/\1/p')"

  coproc HOLD { "$load" hold 127.0.0.1 "$eport" "$held" 20; }
  out=""
  while IFS= read -r -t 600 line <&"${HOLD[0]}"; do
    [ "$line" = held ] && break
    out+="$line"$'\n'
  done
  [ -n "${HOLD[1]:-}" ] && echo >&"${HOLD[1]}"
  wait "$HOLD_PID" || true
  record "$peer" held "$(sed -n 's/.*msgs_per_s=\([0-9.]*\).*/\1/p' <<<"$out")"

  # Many connections opened one after another: the time to open the first `many`, memory per
  # connection with `many` and with `most` open, and what the carriers hold once all closed.
  [ ${#pidlist[@]} -gt 0 ] && before=$(settled_rss_kb "${pidlist[@]}")
  local total=$many pause=""
  [ "$most" -gt "$many" ] && total=$most pause=$many
  coproc MANY { "$load" hold 127.0.0.1 "$eport" "$total" 1 $pause; }
  out=""
  while IFS= read -r -t 900 line <&"${MANY[0]}"; do
    out+="$line"$'\n'
    if [ "$line" = paused ] || { [ "$line" = held ] && [ -z "$pause" ]; }; then
      [ ${#pidlist[@]} -gt 0 ] &&
        record "$peer" memory "$(calc "'%.1f' % (($(rss_kb "${pidlist[@]}") - $before) / $many)")"
      [ "$line" = paused ] && [ -n "${MANY[1]:-}" ] && echo >&"${MANY[1]}"
    fi
    if [ "$line" = held ]; then
      [ ${#pidlist[@]} -gt 0 ] && [ -n "$pause" ] &&
        record "$peer" memory_most "$(calc "'%.1f' % (($(rss_kb "${pidlist[@]}") - $before) / $most)")"
      break
    fi
  done
  [ -n "${MANY[1]:-}" ] && echo >&"${MANY[1]}"
  wait "$MANY_PID" || true
  local opened
  opened=$(sed -n "s/^opened=$many open_s=\([0-9.]*\).*/\1/p" <<<"$out")
  [ -z "$pause" ] && opened=$(sed -n 's/.*open_s=\([0-9.]*\).*/\1/p' <<<"$out")
  record "$peer" open "${opened:--}"
  if [ ${#pidlist[@]} -gt 0 ]; then
    record "$peer" rss_before "$(calc "'%.1f' % ($before / 1024)")"
    record "$peer" rss_after "$(calc "'%.1f' % ($(settled_rss_kb "${pidlist[@]}") / 1024)")"
  fi
}

for ((rep = 0; rep < reps; rep++)); do
  for ((i = 0; i < ${#peers[@]}; i++)); do
    measure "${peers[$(((i + rep) % ${#peers[@]}))]}"
  done
done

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

# ---- the table ---------------------------------------------------------------------------
echo
nodelay_words="TCP_NODELAY in both"
[ "$nodelay" = 0 ] && nodelay_words="the agents' sessions without -j (TCP delay), stunnel4 with TCP_NODELAY"
echo "ZUB agents against stunnel4 on loopback ($(nproc) CPUs; RSA 2048," \
  "cipher ${cipher:-unknown}, session cache on in both, $nodelay_words;" \
  "median (range) of $reps runs)"
echo
zub_column="zubcc/zubss"
[ "$nodelay" = 0 ] && zub_column="zubcc/zubss without -j"
echo "| figure | raw TCP | $zub_column | stunnel4 | zub/stunnel |"
echo "| --- | ---: | ---: | ---: | ---: |"
row() { # label key
  # shellcheck disable=SC2086
  echo "| $1 | $(cell ${result[raw,$2]:-}) | $(cell ${result[zub,$2]:-}) |" \
    "$(cell ${result[stunnel,$2]:-}) | $(ratio ${result[zub,$2]:-} -- ${result[stunnel,$2]:-}) |"
}
row "single-stream throughput, Gbit/s (iperf3)" throughput
row "4 parallel streams, Gbit/s (iperf3 -P 4)" streams
row "new connections/s with a 64-byte echo" rate
row "CPU seconds per 1000 new connections (both ends)" cpu
row "round-trip latency, median µs (64 bytes)" latency
row "pipelined 64-byte messages/s, $depth in flight on one connection" pipelined
row "$held connections held: messages/s" held
row "time to open $many connections one after another, s" open
row "memory per connection with $many open, KiB (both ends)" memory
[ "$most" -gt "$many" ] && row "memory per connection with $most open, KiB (both ends)" memory_most
row "RSS before opening them, MiB (both ends)" rss_before
row "RSS after they all closed, MiB (both ends)" rss_after
echo
echo "(throughput, connections/s and messages/s: higher is better; the others: lower)"
echo
echo "FTP passive download of 200 MiB with curl from pyftpdlib, MiB/s: median (range) of" \
  "$ftp_runs runs, taken in turns"
echo
echo "| straight to the server | through zubcc/zubss | stunnel4 | zub/straight |"
echo "| ---: | ---: | ---: | ---: |"
echo "| $(cell "${ftp_raw[@]}") | $(cell "${ftp_zub[@]}") | cannot carry FTP data connections" \
  "| $(ratio "${ftp_zub[@]}" -- "${ftp_raw[@]}") |"

if [[ $parts == *" remote "* ]]; then
  remote_row
  remote_table
fi
