#!/bin/sh
# Runs every harness of a fuzz build at once, each on a scratch corpus seeded
# from seeds/<name>/ (the corpora stay in the build tree). Exits non-zero when
# any harness found a crash, a leak or a time-out (its input is in artifacts/).
#   tests/fuzz/run.sh BUILD_DIR [SECONDS] [PARALLEL]
set -eu
build=${1:?build directory of a -DZUVRO_FUZZ=ON configure}
seconds=${2:-180}
parallel=${3:-7}
here=$(cd "$(dirname "$0")" && pwd)
out="$build/fuzz-runs"
mkdir -p "$out"
for harness in "$build"/tests/fuzz/*_fuzz; do
  name=$(basename "$harness" _fuzz)
  mkdir -p "$out/$name/corpus" "$out/$name/artifacts"
  if [ -d "$here/seeds/$name" ]; then cp -n "$here/seeds/$name"/* "$out/$name/corpus/" 2>/dev/null || true; fi
  echo "$harness $out/$name"
done | xargs -P "$parallel" -L 1 sh -c '
  "$0" -max_total_time='"$seconds"' -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
       -artifact_prefix="$1/artifacts/" "$1/corpus" >"$1/log.txt" 2>&1 && rc=0 || rc=$?
  echo "$(basename "$0"): exit $rc (log $1/log.txt)"
  [ "$rc" -eq 0 ] || exit 1'
