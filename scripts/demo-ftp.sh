#!/usr/bin/env bash
# Shows FTP through the tunnel: a real FTP server (pyftpdlib) on 127.0.0.1, the server-mode and
# client-mode agents as services in sessions of the protocol "ftp", and curl listing, fetching
# and storing files through the client-mode agent in passive and in active mode. The agents
# carry the control connection and open the data connections themselves, each through SSL; the
# status pipes show them while a transfer runs. Everything started here is stopped at the end.
#
# Usage: scripts/demo-ftp.sh BIN_DIR
set -euo pipefail
bin=$(cd "${1:?usage: demo-ftp.sh BIN_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
for p in zubss zubcc zubsc czub; do
  [ -x "$bin/$p" ] || { echo "demo-ftp: $bin/$p is missing; build first" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zub-ftp-demo.XXXXXX")
export ZUB_ROOT=$work/root
export ZUB_EVENTLOG=$work/events.log
mkdir -p "$ZUB_ROOT" "$work/home"
ftpd_pid=
services=()
cleanup() {
  set +e
  for s in "${services[@]}"; do "$bin/zubsc" stop "$s" >/dev/null 2>&1; done
  [ -n "$ftpd_pid" ] && kill "$ftpd_pid" 2>/dev/null && wait "$ftpd_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
say() { echo; echo "== $*"; }
run() { echo "\$ $*"; "$@"; }

say "A real FTP server: pyftpdlib on 127.0.0.1 (user \"user\", password \"pw\")"
echo "Hello through the ZUB tunnel, by FTP" > home/hello.txt
head -c $((8 << 20)) /dev/urandom > home/eight-mib.bin
/usr/bin/python3 "$here/../tests/protocols/ftp_peer.py" server "$work/home" "$work/ftpd.port" \
  >"$work/ftpd.log" 2>&1 &
ftpd_pid=$!
for _ in $(seq 50); do [ -s ftpd.port ] && break; sleep 0.1; done
ftpd_port=$(cat ftpd.port)
echo "listening on 127.0.0.1:$ftpd_port"

say "A demo CA (openssl) and the two agents' configurations (czub), both sessions \"-o ftp\""
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
  -subj "/O=ZUB Demo/CN=Demo CA" 2>/dev/null
pass=demo-password
czub() { echo "\$ czub $*"; "$bin/czub" "$@" >/dev/null; }
agent_config() { # file subject
  local conf=$1 name
  name=$(basename "$conf" .zub)
  czub -f "$conf" -z "$pass" -key -gen -N agent -K 2048
  czub -f "$conf" -z "$pass" -key -Req -N agent -D "$2" -O "$name.req"
  openssl x509 -req -in "$name.req" -CA ca.pem -CAkey ca.key -set_serial "$RANDOM" -days 2 \
    -out "$name.pem" 2>/dev/null
  czub -f "$conf" -z "$pass" -cert -insert -N agent -I "$name.pem"
  czub -f "$conf" -z "$pass" -root -insert -N democa -I ca.pem
}
server_port=$(free_port)
client_port=$(free_port)
agent_config server.zub "/O=ZUB Demo/CN=server agent"
czub -f server.zub -z "$pass" -session -insert -N ftp_s -L "$server_port" -G 127.0.0.1 \
  -H 127.0.0.1 -P "$ftpd_port" -A agent -B agent -X democa -M -Z 1 -o ftp -T 30
czub -f server.zub -z "$pass" -partner -insert -N ftp_s -J "/O=ZUB Demo/CN=client agent"
agent_config client.zub "/O=ZUB Demo/CN=client agent"
czub -f client.zub -z "$pass" -session -insert -N ftp_c -L "$client_port" \
  -H 127.0.0.1 -P "$server_port" -A agent -B agent -X democa -M -Z 1 -o ftp -T 30
czub -f client.zub -z "$pass" -partner -insert -N ftp_c -J "/O=ZUB Demo/CN=server agent"

say "Both agents installed and started as services"
echo "$pass" | "$bin/zubsc" install -p ftp_s "$bin/zubss" server.zub
echo "$pass" | "$bin/zubsc" install -p ftp_c "$bin/zubcc" client.zub
services=("ZUB Server - ftp_c" "ZUB Server - ftp_s")
run "$bin/zubsc" start "ZUB Server - ftp_s"
run "$bin/zubsc" start "ZUB Server - ftp_c"

url="ftp://user:pw@127.0.0.1:$client_port"
say "A listing through the tunnel (passive mode: PASV, the client agent rewrites the 227 reply)"
run curl -sS "$url/"
say "A download in passive mode and one in active mode (curl -P -: PORT)"
run curl -sS "$url/hello.txt"
run curl -sS -P - "$url/hello.txt"
run curl -sS -o fetched.bin "$url/eight-mib.bin"
run cmp fetched.bin home/eight-mib.bin && echo "8 MiB fetched byte for byte"
say "An upload in active mode"
run curl -sS -P - -T fetched.bin "$url/stored.bin"
run cmp fetched.bin home/stored.bin && echo "8 MiB stored byte for byte"

say "The agents' DISCONNECT lines of the data connections (event log, one per agent and transfer)"
cut -f 4- "$ZUB_EVENTLOG" | grep "DISCONNECT.*type: FTP data connection" |
  sed 's/\. dname:.*\. seconds/. seconds/'
