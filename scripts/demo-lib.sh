# What the agent demos share; sourced by demo-agents.sh and demo-ftp.sh with `bin` set to the
# folder of the built programs and `demo` to the demo's name. It makes a demo ZUB_ROOT in a
# temporary folder (the working folder from then on), a demo CA, and helpers to make agent
# configurations with czub and to run them as services with zubsc. Services started through
# `start_services` and processes listed in `pids` are ended when the demo exits.
source "$(dirname "${BASH_SOURCE[0]}")/ports.sh"
for p in zubss zubcc zubsc czub; do
  [ -x "$bin/$p" ] || { echo "$demo: $bin/$p is missing; build first" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zub-$demo.XXXXXX")
export ZUB_ROOT=$work/root
export ZUB_EVENTLOG=$work/events.log
mkdir -p "$ZUB_ROOT"
pids=()
services=()
cleanup() {
  set +e
  for s in "${services[@]}"; do "$bin/zubsc" stop "$s" >/dev/null 2>&1; done
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

say() { echo; echo "== $*"; }
run() { echo "\$ $*"; "$@"; }

# A demo CA (openssl) that signs the agents' certificates.
make_demo_ca() {
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
    -subj "/O=ZUB Demo/CN=Demo CA" 2>/dev/null
  openssl x509 -in ca.pem -noout -subject
}

# The password reaches czub and zubsc on their standard input, never on their command lines:
# a command line can be read by every user of the computer (ps, /proc) until the program
# wipes it. At a terminal they ask for it; setsid runs czub without a terminal, so it reads
# standard input (zubsc reads standard input whenever it is not a terminal).
(umask 077 && printf '%s\n' demo-password > demo.pass)
# czub's prompt for the password it then reads from the file is left out of the demo's output.
czub() {
  echo "\$ czub $* < demo.pass"
  local status=0
  setsid -w "$bin/czub" "$@" < demo.pass >/dev/null 2> czub.err || status=$?
  grep -v '^Enter password for ' czub.err >&2 || true
  return $status
}

# A configuration with a key, its certificate signed by the demo CA, and the CA.
agent_config() { # file subject
  local conf=$1 name
  name=$(basename "$conf" .zub)
  czub -f "$conf" -key -gen -N agent -K 2048
  czub -f "$conf" -key -Req -N agent -D "$2" -O "$name.req"
  openssl x509 -req -in "$name.req" -CA ca.pem -CAkey ca.key -set_serial "$RANDOM" -days 2 \
    -out "$name.pem" 2>/dev/null
  czub -f "$conf" -cert -insert -N agent -I "$name.pem"
  czub -f "$conf" -root -insert -N democa -I ca.pem
}

# Installs the server-mode session's service, then the client-mode one's, with the password
# stored for them, and starts both; the demo's end stops them.
start_services() { # server_session server_config client_session client_config
  echo "\$ zubsc install -p $1 $bin/zubss $2 < demo.pass"
  "$bin/zubsc" install -p "$1" "$bin/zubss" "$2" < demo.pass
  echo "\$ zubsc install -p $3 $bin/zubcc $4 < demo.pass"
  "$bin/zubsc" install -p "$3" "$bin/zubcc" "$4" < demo.pass
  services+=("$3" "$1")
  run "$bin/zubsc" start "$1"
  run "$bin/zubsc" start "$3"
}
