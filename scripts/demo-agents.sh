#!/usr/bin/env bash
# Shows the system's main job: a client program (curl) talks to the client-mode agent on
# 127.0.0.1; its bytes travel through SSL to the server-mode agent and on to a real web
# server (python3 -m http.server). Both agents run as services, installed and started with
# zubsc under a demo ZUB_ROOT; their configurations are made with czub and their
# certificates by a demo CA made with openssl. Everything started here is stopped at the end.
#
# Usage: scripts/demo-agents.sh BIN_DIR
set -euo pipefail
bin=$(cd "${1:?usage: demo-agents.sh BIN_DIR}" && pwd)
demo=agents-demo
source "$(dirname "$0")/demo-lib.sh"
mkdir -p www

say "A real server: python3 -m http.server on 127.0.0.1"
echo "Hello through the ZUB tunnel" > www/hello.txt
web_port=$(free_port)
python3 -m http.server "$web_port" --bind 127.0.0.1 --directory www >/dev/null 2>&1 &
pids+=($!)

say "A demo CA (openssl)"
make_demo_ca

server_port=$(free_port)
client_port=$(free_port)
say "The server-mode agent's configuration: session web_s, SSL on $server_port, to the web server"
agent_config server.zub "/O=ZUB Demo/CN=server agent"
czub -f server.zub -session -insert -N web_s -L "$server_port" -G 127.0.0.1 \
  -H 127.0.0.1 -P "$web_port" -A agent -B agent -X democa -M -j -Z 1
czub -f server.zub -partner -insert -N web_s -J "/O=ZUB Demo/CN=client*" -U demo

say "The client-mode agent's configuration: session web_c on 127.0.0.1:$client_port," \
  "to the server agent"
agent_config client.zub "/O=ZUB Demo/CN=client agent"
czub -f client.zub -session -insert -N web_c -L "$client_port" \
  -H 127.0.0.1 -P "$server_port" -A agent -B agent -X democa -M -j -Z 1
czub -f client.zub -partner -insert -N web_c -J "/O=ZUB Demo/CN=server*" -U demo

say "Both agents installed and started as services (the password is stored for them)"
start_services web_s server.zub web_c client.zub
run "$bin/zubsc" list

say "Requests through the tunnel: curl talks to the client-mode agent on 127.0.0.1:$client_port"
for i in 1 2; do run curl -sS "http://127.0.0.1:$client_port/hello.txt"; done

say "Two requests under way (sent up to their last line), and the status pipes of both agents"
exec 5<>/dev/tcp/127.0.0.1/"$client_port"
exec 6<>/dev/tcp/127.0.0.1/"$client_port"
printf 'GET /hello.txt HTTP/1.0\r\n' >&5
printf 'GET /hello.txt HTTP/1.0\r\n' >&6
for session in web_c web_s; do
  echo "-- status pipe of $session:"
  printf 'id\tsession\tclient\tserver\ttype\tcipher\tdname\tseconds\tbytes in\tbytes out\n'
  python3 - "$ZUB_ROOT/run/pipe" "$session" <<'PY'
import os, socket, sys, time
# The pipe \\.\pipe\<session> is the socket file <session> there; the agent writes its
# table and ends the answer. The table is shown once both requests have finished their
# handshake (a cipher instead of N/A), or as it is after half a minute.
path = os.path.join(sys.argv[1], sys.argv[2])

def table():
    s = socket.socket(socket.AF_UNIX)
    s.settimeout(5)
    s.connect(path)
    data = b""
    while chunk := s.recv(65536):
        data += chunk
    s.close()
    return data.decode()

def handshakes_done(text):
    rows = [line.split("\t") for line in text.splitlines() if line]
    return len(rows) >= 2 and all(len(r) > 5 and r[5] != "N/A" for r in rows)

deadline = time.monotonic() + 30
text = table()
while not handshakes_done(text) and time.monotonic() < deadline:
    time.sleep(0.05)
    text = table()
sys.stdout.write(text)
PY
done
echo "-- the requests end; the answers come back through the tunnel:"
printf '\r\n' >&5
printf '\r\n' >&6
tail -n 1 <&5
tail -n 1 <&6
exec 5>&- 6>&-

say "Stopping both agents"
run "$bin/zubsc" stop web_c
run "$bin/zubsc" stop web_s
services=()

say "The agents' event-log lines, of each service (zubsc log)"
run "$bin/zubsc" log -n 8 web_c
run "$bin/zubsc" log -n 8 web_s
