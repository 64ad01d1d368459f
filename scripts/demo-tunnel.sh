#!/usr/bin/env bash
# Shows the server-mode agent at work: a CA and certificates made with openssl, a
# configuration made with czub, zubserve in front of a small web server, and curl fetching a
# page through the tunnel, once as a listed partner and once as a stranger; then an http
# session, whose web server sees every request as the partner's mapped user whatever
# credentials curl sends.
# Argument: the folder holding the built programs.
set -euo pipefail
bin=$(cd "${1:?usage: demo-tunnel.sh BIN_DIR}" && pwd)
source "$(dirname "$0")/ports.sh"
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
# czub's prompt for the password it then reads from the file is left out of the demo's output.
czub() {
  local status=0
  setsid -w "$bin/czub" -f "$work/demo.zub" "$@" < demo.pass 2> czub.err || status=$?
  grep -v '^Enter password for ' czub.err >&2 || true
  return $status
}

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
  -A agent -B agent -X democa -M -j -u 60 -Z 1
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
grep -v "^Enter password for " zubserve.log

echo
echo "== An http session: the partner /O=Demo/* is mapped to the user \"demo\" (czub)"
who_port=$(free_port)
map_port=$(free_port)
czub -session -insert -N webmap -G 127.0.0.1 -L "$map_port" -H 127.0.0.1 -P "$who_port" \
  -A agent -B agent -X democa -M -j -u 60 -Z 1 -o http
czub -partner -insert -N webmap -J "/O=Demo/*" -U demo
cat > who.py <<'PY'
# Answers every request with the user its Basic credentials name.
import base64, http.server, sys

class Who(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        lines = self.headers.get_all("Authorization", [])
        users = [base64.b64decode(l.split()[1]).decode().split(":")[0] for l in lines]
        text = "The web server sees user %s (Authorization lines: %s)\n" % (
            ", ".join(users) or "none", " | ".join(lines) or "none")
        self.send_response(200)
        self.send_header("Content-Length", str(len(text)))
        self.end_headers()
        self.wfile.write(text.encode())

    def log_message(self, *args):
        pass

http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), Who).serve_forever()
PY
python3 who.py "$who_port" >who.log 2>&1 &
pids+=($!)
setsid "$bin/zubserve" -f "$work/demo.zub" webmap < demo.pass 2>zubserve-http.log &
pids+=($!)
wait_listening "$who_port"
wait_listening "$map_port"
echo "== curl as the partner, with credentials of its own (-u guest:guess)"
curl -sS --max-time 20 --cacert ca.pem --cert partner.pem --key partner.key -u guest:guess \
  "https://127.0.0.1:$map_port/"
echo "== A request the mapping cannot pass on unchanged (Content-Length and chunked) is closed"
if printf 'POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n' |
  openssl s_client -quiet -connect "127.0.0.1:$map_port" -CAfile ca.pem -cert partner.pem \
    -key partner.key 2>/dev/null | grep -q .; then
  echo "the server answered a refused request" >&2
  exit 1
fi
echo "(closed without an answer)"
for _ in $(seq 50); do
  [ "$(grep -c '^INF DISCONNECT' zubserve-http.log)" -ge 2 ] && break
  sleep 0.1
done
echo "== zubserve's log of the http session"
grep -v "^Enter password for " zubserve-http.log
