#!/usr/bin/env bash
# Runs every fuzz target of a libFuzzer build for a while each.
#   scripts/fuzz.sh BUILD_DIR SECONDS
# Each target starts from its saved corpus (tests/fuzz/corpus/<name>, read only) and keeps what it
# finds in BUILD_DIR/corpus/<name>; an input that crashes a target is saved in BUILD_DIR/crashes/
# and the run ends non-zero. Replay one with: BUILD_DIR/fuzz/fuzz_<name> FILE
#
# Inputs may grow beyond the longest part each parser waits for, so that its limit and what
# lies past it are explored too: libFuzzer's own bound (4096 bytes, or the longest saved
# input) would stop short of the FTP line limit (8192), the HTTP part limit (20480, two such
# parts in one request) and two TNS packets of up to 65535 bytes each.
set -uo pipefail
build=${1:?usage: fuzz.sh BUILD_DIR SECONDS}
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$build/crashes"

max_len_of() {
  case "$1" in
    ftp_lines) echo 20000 ;;
    http_request) echo 49152 ;;
    tns) echo 140000 ;;
    *) echo 8192 ;;
  esac
}

failed=()
shopt -s nullglob
targets=("$build"/fuzz/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no fuzz target in $build/fuzz" >&2
  exit 1
fi
for target in "${targets[@]}"; do
  name=${target##*/fuzz_}
  found="$build/corpus/$name"
  mkdir -p "$found"
  echo "fuzz: $name for ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -max_len="$(max_len_of "$name")" -print_final_stats=1 \
        -artifact_prefix="$build/crashes/$name-" "$found" "$root/tests/fuzz/corpus/$name" \
        > "$build/fuzz-$name.log" 2>&1; then
    echo "fuzz: $name FAILED; see $build/fuzz-$name.log and $build/crashes/" >&2
    failed+=("$name")
  fi
  grep -E '^stat::number_of_executed_units|^stat::new_units_added' "$build/fuzz-$name.log" | sed "s/^/fuzz: $name: /"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: every target ran ${seconds}s without a failure"
