#!/usr/bin/env bash
# Shows what the system does today. Argument: the folder holding the built programs.
set -euo pipefail
bin=${1:?usage: demo.sh BIN_DIR}
echo "Built programs in $bin:"
ls "$bin"
