#!/usr/bin/env bash
# Shows the GUI manager: a configuration made with czub (a CA made by openssl, a key, its
# certificate, two sessions and their partners), zubmgr started on it under a virtual display
# (Xvfb), and pictures of the main window and of every dialog saved into docs/screenshots,
# which the README shows. Argument: the folder holding the built programs.
set -euo pipefail
bin=$(cd "${1:?usage: demo-manager.sh BIN_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
shots="$here/../docs/screenshots"
work=$(mktemp -d "${TMPDIR:-/tmp}/zubmgr-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# The manager keeps its window layout per user and looks at services under ZUB_ROOT: both go
# into the demo's own folder.
export ZUB_ROOT="$work/root" XDG_CONFIG_HOME="$work/user"
conf=gateway.zub
pass=demo-password
czub() { "$bin/czub" -f $conf -z $pass "$@"; }

echo "== A configuration made with czub"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem \
    -subj "/CN=Demo CA/O=Example" -days 365 2>/dev/null
czub -key -gen -N gateway
czub -key -Req -N gateway -O gateway.req -D "/C=DE/O=Example/CN=gateway.example.org"
openssl x509 -req -in gateway.req -CA ca.pem -CAkey ca.key -CAcreateserial \
    -days 365 -out gateway.pem 2>/dev/null
czub -cert -insert -N gateway -I gateway.pem
czub -root -insert -N democa -I ca.pem
czub -session -insert -N web -L 8443 -H www.example.org -P 80 -A gateway -B gateway \
    -X democa -M -u 600 -T 30 -C ECDHE-RSA-AES256-GCM-SHA384 -Z 1
czub -session -insert -N mail -L 9993 -H mail.example.org -P 993 -A gateway -B gateway \
    -X democa -u 300 -Z 2
czub -partner -insert -N web -J "/C=DE/O=Example/*" -U webuser
czub -partner -insert -N web -J "/C=DE/O=Partner/CN=branch*" -U branch -b 192.0.2.0 \
    -q 255.255.255.0
czub -listall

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
echo "== Pictures of the main window and every dialog, into docs/screenshots"
mkdir -p "$shots"
"${display[@]}" "$bin/zubmgr_screenshots" "$shots" $conf $pass web 2>/dev/null
