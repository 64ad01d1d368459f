#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need. As root it installs
# what is missing with apt-get; otherwise it names the missing packages and fails.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config   # toolchain
  libssl-dev openssl                             # TLS, crypto and the openssl command
  libgtest-dev                                   # unit tests
  tinyproxy                                      # a real HTTP CONNECT proxy for the proxy tests
  stunnel4 curl python3 iperf3 procps            # real peers for end-to-end tests and the demo
  socat netcat-openbsd                           # clients that end their request with a half-close
  wget python3-requests                          # more real HTTP clients for the http session tests
  netbase                                        # /etc/services for service-name ports
  python3-oracledb                               # a real Oracle client (thin mode) for the redirect tests
  util-linux                                     # flock, to hold a configuration's lock in tests
  groff-base                                     # checks the man pages (groff -ww)
  freetds-bin                                    # tsql, a real TDS client for the MS SQL tests
  python3-pyftpdlib lftp vsftpd                  # real FTP servers and a client for the FTP tests
  passwd                                         # useradd: the FTP tests' vsftpd logs in a local user of their own
  qt6-base-dev                                   # the manager's GUI (Qt 6 Widgets)
  xvfb xauth fonts-dejavu-core                   # the manager's screenshots under a virtual display
  openssh-client openssh-server                  # ssh to another computer; the tests run their own sshd on loopback
  fish tcsh                                      # login shells of other computers: remote words must read alike in each
)

# `make fuzz` also needs clang and its libFuzzer runtime; `make test` does not.
if [ "${1:-}" = fuzz ]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: these packages are missing: ${missing[*]}" >&2
  echo "setup: install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# Packaged daemons (tinyproxy, stunnel4, vsftpd) must not start system-wide services here: the tests
# start their own instances on loopback.
policy=/usr/sbin/policy-rc.d
created_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' > "$policy"; chmod +x "$policy"; created_policy=1
fi
trap '[ $created_policy -eq 1 ] && rm -f "$policy"' EXIT
apt-get install -y -qq --no-install-recommends "${missing[@]}"
