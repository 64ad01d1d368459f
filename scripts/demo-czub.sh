#!/usr/bin/env bash
# Shows czub at work: a test CA made with openssl, a key and a certificate request made by
# czub, the request signed by the CA, certificate and CA inserted, a session with a partner
# added, and the reports. Everything happens in a temporary directory that is removed at the
# end. Argument: the folder holding the built programs.
set -euo pipefail
bin=${1:?usage: demo-czub.sh BIN_DIR}
czub_program=$(cd "$bin" && pwd)/czub
work=$(mktemp -d "${TMPDIR:-/tmp}/czub-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

conf=gateway.zub
# The password reaches czub on its standard input, never on its command line: a command line
# can be read by every user of the computer (ps, /proc) until the program wipes it. At a
# terminal czub asks for it; setsid runs it without a terminal, so it reads standard input.
(umask 077 && printf '%s\n' demo-password > demo.pass)
# Prints a czub command line (as the user would type it) and runs it.
# czub's prompt for the password it then reads from the file is left out of the demo's output.
czub() {
  echo; echo "\$ czub $* < demo.pass"
  local status=0
  setsid -w "$czub_program" "$@" < demo.pass 2> czub.err || status=$?
  grep -v '^Enter password for ' czub.err >&2 || true
  return $status
}

echo "== A certificate authority for the demo (openssl)"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem \
    -subj "/CN=Demo CA/O=Example" -days 365 2>/dev/null
openssl x509 -in ca.pem -noout -subject

echo
echo "== A key and a certificate request, made by czub"
czub -f $conf -key -gen -N gateway
czub -f $conf -key -Req -N gateway -O gateway.req \
    -D "/C=DE/O=Example/CN=gateway.example.org"
openssl req -in gateway.req -noout -subject

echo
echo "== The CA signs the request"
openssl x509 -req -in gateway.req -CA ca.pem -CAkey ca.key -CAcreateserial \
    -days 365 -out gateway.pem 2>/dev/null
openssl x509 -in gateway.pem -noout -subject -issuer

echo
echo "== Certificate, CA certificate, a session and its partner go into the configuration"
czub -f $conf -cert -insert -N gateway -I gateway.pem
czub -f $conf -root -insert -N democa -I ca.pem
czub -f $conf -session -insert -N web -L 8443 -H 127.0.0.1 -P 80 \
    -A gateway -B gateway -X democa -M -j -u 600 -T 30
czub -f $conf -partner -insert -N web -J "/C=DE/O=Example/*" -U webuser

echo
echo "== Reports"
czub -f $conf -listall
czub -f $conf -session -view -N web
czub -f $conf -partner -list -N web

echo
echo "== The file is encrypted: openssl decrypts it with the password"
openssl enc -d -des3 -md md5 -nosalt -pass file:demo.pass -in $conf 2>/dev/null |
    grep -a -o -E '\[ [a-z]+ \]|sessions=[a-z,]+' | sort -u
