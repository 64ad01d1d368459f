#!/usr/bin/env bash
# Shows the server-mode agent at work: a CA and certificates made with openssl, a
# configuration made with czub, zubserve in front of a small web server, and curl fetching a
# page through the tunnel, once as a listed partner and once as a stranger.
# Argument: the folder holding the built programs.
set -euo pipefail
bin=$(cd "${1:?usage: demo-tunnel.sh BIN_DIR}" && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

# The password reaches czub and zubserve on their standard input, never on their command
# lines: a command line can be read by every user of the computer (ps, /proc) until the
# program wipes it. setsid runs them without a terminal, so they read standard input instead
# of asking at the terminal.
(umask 077 && printf '%s\n' demo-password > demo.pass)
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}
# True once something listens on the port (read from the kernel's table, so that no probe
# connection shows up in the agent's log).
listening() {
  local hex
  hex=$(printf ':%04X' "$1")
  awk -v p="$hex" 'NR > 1 && $4 == "0A" && substr($2, length($2) - 4) == p { found = 1 }
                   END { exit !found }' /proc/net/tcp
}
wait_listening() {
  for _ in $(seq 100); do listening "$1" && return 0; sleep 0.1; done
  echo "nothing listens on port $1" >&2
  return 1
}
czub() { setsid -w "$bin/czub" -f "$work/demo.zub" "$@" < demo.pass; }

echo "== A certificate authority, and certificates for a partner and a stranger (openssl)"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
  -subj "/O=Demo/CN=Demo CA" 2>/dev/null
for who in partner stranger; do
  org=Demo; [ "$who" = stranger ] && org=Elsewhere
  openssl req -newkey rsa:2048 -nodes -keyout "$who.key" -out "$who.csr" \
    -subj "/O=$org/CN=$who" 2>/dev/null
  openssl x509 -req -in "$who.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -out "$who.pem" 2>/dev/null
done

echo "== The agent's key, request and certificate, and a session (czub)"
web_port=$(free_port)
zub_port=$(free_port)
czub -key -gen -N agent
czub -key -Req -N agent -O agent.req -D "/O=Demo/CN=zubserve"
echo "subjectAltName=IP:127.0.0.1" > agent.ext
openssl x509 -req -in agent.req -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -out agent.pem -extfile agent.ext 2>/dev/null
czub -cert -insert -N agent -I agent.pem
czub -root -insert -N democa -I ca.pem
czub -session -insert -N web -G 127.0.0.1 -L "$zub_port" -H 127.0.0.1 -P "$web_port" \
  -A agent -B agent -X democa -M -u 60 -Z 1
czub -partner -insert -N web -J "/O=Demo/*" -U demo
czub -session -view -N web

echo "== A small web server on port $web_port, zubserve on port $zub_port"
mkdir www
echo "Hello from the web server behind the tunnel." > www/hello.txt
python3 -m http.server "$web_port" --bind 127.0.0.1 --directory www >web.log 2>&1 &
pids+=($!)
setsid "$bin/zubserve" -f "$work/demo.zub" web < demo.pass 2>zubserve.log &
pids+=($!)
wait_listening "$web_port"
wait_listening "$zub_port"

echo "== curl as the partner /O=Demo/CN=partner"
curl -sS --max-time 20 --cacert ca.pem --cert partner.pem --key partner.key \
  "https://127.0.0.1:$zub_port/hello.txt"

echo "== curl as the stranger /O=Elsewhere/CN=stranger"
if curl -sS --max-time 20 --cacert ca.pem --cert stranger.pem --key stranger.key \
  "https://127.0.0.1:$zub_port/hello.txt" 2>&1; then
  echo "the stranger got through" >&2
  exit 1
fi

for _ in $(seq 50); do
  [ "$(grep -c '^INF DISCONNECT' zubserve.log)" -ge 2 ] && break
  sleep 0.1
done
echo "== zubserve's log"
cat zubserve.log
