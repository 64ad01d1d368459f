#!/usr/bin/env bash
# Shows the system's main job with the programs built so far: the configuration editor,
# then a tunnel served by the console server, then two agents running as services, an FTP
# session through them, then the GUI manager under a virtual display (with pictures of its
# windows saved for the README).
# Argument: the folder holding the built programs.
set -euo pipefail
bin=${1:?usage: demo.sh BIN_DIR}
here=$(cd "$(dirname "$0")" && pwd)
for part in czub tunnel agents ftp manager; do
  script="$here/demo-$part.sh"
  if [ -x "$script" ] || [ -f "$script" ]; then
    echo "################ demo: $part"
    bash "$script" "$bin"
  fi
done
