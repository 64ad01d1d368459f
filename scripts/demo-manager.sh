#!/usr/bin/env bash
# Shows the GUI manager: a configuration made with czub (a CA made by openssl, a key, its
# certificate, two sessions and their partners), zubmgr started on it under a virtual display
# (Xvfb), and pictures of the main window and of every dialog; then two agents running as
# services with a connection held through them, and the manager's sessions pane listing it.
# Argument: the folder holding the built programs. The pictures go to the folder named by
# ZUB_SCREENSHOTS, by default "screenshots" beside that folder, so that a demo run leaves the
# checkout as it was; ZUB_SCREENSHOTS=docs/screenshots renews the README's pictures.
set -euo pipefail
bin=$(cd "${1:?usage: demo-manager.sh BIN_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
shots=${ZUB_SCREENSHOTS:-$bin/../screenshots}
mkdir -p "$shots"
shots=$(cd "$shots" && pwd)
demo=manager
source "$here/demo-lib.sh"

# The manager keeps its window layout per user: in the demo's own folder.
export XDG_CONFIG_HOME="$work/user"
conf=gateway.zub
pass=demo-password
gateway() { czub -f $conf "$@"; }

say "A configuration made with czub"
make_demo_ca
gateway -key -gen -N gateway
gateway -key -Req -N gateway -O gateway.req -D "/C=DE/O=Example/CN=gateway.example.org"
openssl x509 -req -in gateway.req -CA ca.pem -CAkey ca.key -CAcreateserial \
    -days 365 -out gateway.pem 2>/dev/null
gateway -cert -insert -N gateway -I gateway.pem
gateway -root -insert -N democa -I ca.pem
gateway -session -insert -N web -L 8443 -H www.example.org -P 80 -A gateway -B gateway \
    -X democa -M -u 600 -T 30 -C ECDHE-RSA-AES256-GCM-SHA384 -Z 1
gateway -session -insert -N mail -L 9993 -H mail.example.org -P 993 -A gateway -B gateway \
    -X democa -u 300 -Z 2
gateway -partner -insert -N web -J "/C=DE/O=Example/*" -U webuser
gateway -partner -insert -N web -J "/C=DE/O=Partner/CN=branch*" -U branch -b 192.0.2.0 \
    -q 255.255.255.0
echo "\$ czub -f $conf -listall < demo.pass"
setsid -w "$bin/czub" -f $conf -listall < demo.pass 2> czub.err
grep -v '^Enter password for ' czub.err >&2 || true

display=(xvfb-run -a -s "-screen 0 1280x1024x24")

echo
echo "== zubmgr -f $conf under Xvfb (it asks for the password; ended after 3 seconds)"
status=0
"${display[@]}" timeout 3 "$bin/zubmgr" -f $conf > zubmgr.log 2>&1 || status=$?
if [ $status -ne 124 ]; then
  echo "zubmgr did not keep running (exit status $status):" >&2
  cat zubmgr.log >&2
  exit 1
fi
echo "zubmgr ran until it was ended"

echo
echo "== Pictures of the main window and every dialog, into $shots"
"${display[@]}" "$bin/zubmgr_screenshots" "$shots" $conf $pass web 2>/dev/null

say "Two agents as services, and the manager's sessions pane with a connection through them"
mkdir -p www
echo "Hello through the ZUB tunnel" > www/hello.txt
web_port=$(free_port)
python3 -m http.server "$web_port" --bind 127.0.0.1 --directory www >/dev/null 2>&1 &
pids+=($!)
server_port=$(free_port)
client_port=$(free_port)
agent_config server.zub "/O=ZUB Demo/CN=server agent"
czub -f server.zub -session -insert -N web_s -L "$server_port" -G 127.0.0.1 \
  -H 127.0.0.1 -P "$web_port" -A agent -B agent -X democa -M -j -Z 1
czub -f server.zub -partner -insert -N web_s -J "/O=ZUB Demo/CN=client*" -U demo
agent_config client.zub "/O=ZUB Demo/CN=client agent"
czub -f client.zub -session -insert -N web_c -L "$client_port" \
  -H 127.0.0.1 -P "$server_port" -A agent -B agent -X democa -M -j -Z 1
czub -f client.zub -partner -insert -N web_c -J "/O=ZUB Demo/CN=server*" -U demo
start_services web_s server.zub web_c client.zub
echo "A request under way through the tunnel (sent up to its last line), held open"
exec 5<>/dev/tcp/127.0.0.1/"$client_port"
printf 'GET /hello.txt HTTP/1.0\r\n' >&5
sleep 1 # the agents finish their handshake
"${display[@]}" "$bin/zubmgr_screenshots" --sessions "$shots" client.zub $pass 2>/dev/null
printf '\r\n' >&5
tail -n 1 <&5
exec 5>&-
