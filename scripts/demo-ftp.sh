#!/usr/bin/env bash
# Shows FTP through the tunnel: a real FTP server (pyftpdlib) on 127.0.0.1, the server-mode and
# client-mode agents as services in sessions of the protocol "ftp", and curl listing, fetching
# and storing files through the client-mode agent in passive and in active mode. The agents
# carry the control connection and open the data connections themselves, each through SSL.
# Run as root with vsftpd installed, it does the same with vsftpd as administrators run it.
# Everything started here is stopped at the end.
#
# Usage: scripts/demo-ftp.sh BIN_DIR
set -euo pipefail
bin=$(cd "${1:?usage: demo-ftp.sh BIN_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
demo=ftp-demo
source "$here/demo-lib.sh"
mkdir -p home

say "A real FTP server: pyftpdlib on 127.0.0.1 (user \"user\", password \"pw\")"
echo "Hello through the ZUB tunnel, by FTP" > home/hello.txt
head -c $((8 << 20)) /dev/urandom > home/eight-mib.bin
/usr/bin/python3 "$here/../tests/protocols/ftp_peer.py" server "$work/home" "$work/ftpd.port" \
  >"$work/ftpd.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -s ftpd.port ] && break; sleep 0.1; done
ftpd_port=$(cat ftpd.port)
echo "listening on 127.0.0.1:$ftpd_port"

say "A demo CA (openssl) and the two agents' configurations (czub), both sessions \"-o ftp\""
make_demo_ca
server_port=$(free_port)
client_port=$(free_port)
agent_config server.zub "/O=ZUB Demo/CN=server agent"
czub -f server.zub -session -insert -N ftp_s -L "$server_port" -G 127.0.0.1 \
  -H 127.0.0.1 -P "$ftpd_port" -A agent -B agent -X democa -M -j -Z 1 -o ftp -T 30
czub -f server.zub -partner -insert -N ftp_s -J "/O=ZUB Demo/CN=client agent"
agent_config client.zub "/O=ZUB Demo/CN=client agent"
czub -f client.zub -session -insert -N ftp_c -L "$client_port" \
  -H 127.0.0.1 -P "$server_port" -A agent -B agent -X democa -M -j -Z 1 -o ftp -T 30
czub -f client.zub -partner -insert -N ftp_c -J "/O=ZUB Demo/CN=server agent"

say "Both agents installed and started as services"
start_services ftp_s server.zub ftp_c client.zub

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
cut -f 6- "$ZUB_EVENTLOG" | grep "DISCONNECT.*type: FTP data connection" |
  sed 's/\. dname:.*\. seconds/. seconds/; s/\\n$//'

# vsftpd, run by root as administrators run it: anonymous users get a root of their own and
# a folder for uploads. The server-mode agent never listens: active mode reaches vsftpd as
# passive mode, so it makes no difference whether vsftpd would connect from port 20.
if [ "$(id -u)" -ne 0 ] || [ ! -x /usr/sbin/vsftpd ] || ! getent passwd ftp >/dev/null; then
  exit 0
fi
say "vsftpd on 127.0.0.1, run by root (anonymous users, uploads into incoming/)"
mkdir -p vsftpd/anon/incoming vsftpd/empty
chown ftp vsftpd/anon/incoming
cp home/eight-mib.bin vsftpd/anon/
chmod 0555 vsftpd/anon
chmod o+x "$work" vsftpd
vsftpd_port=$(free_port)
cat > vsftpd.conf <<EOF
listen=YES
listen_address=127.0.0.1
listen_port=$vsftpd_port
background=NO
anonymous_enable=YES
no_anon_password=YES
anon_root=$work/vsftpd/anon
write_enable=YES
anon_upload_enable=YES
anon_umask=022
local_enable=NO
connect_from_port_20=YES
secure_chroot_dir=$work/vsftpd/empty
nopriv_user=nobody
pam_service_name=vsftpd
EOF
/usr/sbin/vsftpd "$work/vsftpd.conf" >"$work/vsftpd.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$vsftpd_port") 2>/dev/null && break
  sleep 0.1
done
echo "listening on 127.0.0.1:$vsftpd_port"

say "A second pair of sessions for vsftpd, both \"-o ftp\""
vserver_port=$(free_port)
vclient_port=$(free_port)
czub -f server.zub -session -insert -N ftp_vs -L "$vserver_port" -G 127.0.0.1 \
  -H 127.0.0.1 -P "$vsftpd_port" -A agent -B agent -X democa -M -Z 1 -o ftp -T 30
czub -f server.zub -partner -insert -N ftp_vs -J "/O=ZUB Demo/CN=client agent"
czub -f client.zub -session -insert -N ftp_vc -L "$vclient_port" \
  -H 127.0.0.1 -P "$vserver_port" -A agent -B agent -X democa -M -Z 1 -o ftp -T 30
czub -f client.zub -partner -insert -N ftp_vc -J "/O=ZUB Demo/CN=server agent"
start_services ftp_vs server.zub ftp_vc client.zub

vurl="ftp://anonymous:x@127.0.0.1:$vclient_port"
say "From vsftpd in active mode (curl -P -) and in passive mode, and an upload in active mode"
run curl -sS -P - -o vs-active.bin "$vurl/eight-mib.bin"
run cmp vs-active.bin home/eight-mib.bin && echo "vsftpd: 8 MiB fetched in active mode byte for byte"
run curl -sS -o vs-passive.bin "$vurl/eight-mib.bin"
run cmp vs-passive.bin home/eight-mib.bin && echo "vsftpd: 8 MiB fetched in passive mode byte for byte"
run curl -sS -P - -T vs-active.bin "$vurl/incoming/stored.bin"
run cmp vs-active.bin vsftpd/anon/incoming/stored.bin &&
  echo "vsftpd: 8 MiB stored in active mode byte for byte"
