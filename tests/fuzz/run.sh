#!/usr/bin/env bash
# Runs the fuzz targets of a fuzz build (ZEL_FUZZ=ON) for SECONDS each, side by side,
# starting from the seeds under tests/fuzz/<target>/ and from what earlier runs added to the
# corpus kept in the build directory. Any crash, leak, hang or sanitizer report fails the run; the
# input that caused it is left in BUILD_DIR/fuzz-artifacts/<target>/.
#   tests/fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
#   (targets: summary navigation chat_server chat_commands callback token_resp)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
seconds=$2
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(summary navigation chat_server chat_commands callback token_resp)

# The targets run side by side (more targets than cores share them: each still runs SECONDS);
# each has its log.
pids=()
for t in "${targets[@]}"; do
  case $t in
    summary) max_len=4194304 ;;  # summaries of tens of thousands of clusters
    navigation) max_len=4096 ;;
    chat_server) max_len=65536 ;;     # a few server messages, one per line
    chat_commands) max_len=70000 ;;   # past the largest message the page may send
    callback) max_len=8192 ;;         # one read of the loopback listener
    token_resp) max_len=65536 ;;      # the most of a token answer that is read
    *) echo "unknown fuzz target: $t" >&2; exit 2 ;;
  esac
  corpus=$build/fuzz-corpus/$t
  artifacts=$build/fuzz-artifacts/$t
  log=$build/fuzz-logs/$t.log
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  echo "fuzz $t: ${seconds} s (log: $log)"
  # -timeout: an input that takes a minute counts as a hang, a fault like any other.
  "$build/${t}_fuzz" -max_total_time="$seconds" -max_len="$max_len" -timeout=60 \
    -dict="$here/$t.dict" -artifact_prefix="$artifacts/" -print_final_stats=1 \
    "$corpus" "$here/$t" >"$log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  log=$build/fuzz-logs/$t.log
  if ! wait "${pids[$i]}"; then
    tail -n 80 "$log"
    echo "fuzz $t: FAILED; the input is in $build/fuzz-artifacts/$t/" >&2
    failed=1
    continue
  fi
  grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1
  grep -E '^stat::number_of_executed_units' "$log" || true
done
exit "$failed"
