#!/usr/bin/env bash
# Usage: tools/run-with-sandbox.sh <build-dir> <state-dir>
# Runs <build-dir>/zel-desktop on the current display against the local sandbox: starts the sandbox
# unless one already answers on its control port, and stops the sandbox it started when the
# program ends.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 <build-dir> <state-dir>" >&2; exit 2; }
build=$(realpath "$1")
state=$(realpath -m "$2")
# The sandbox's addresses, as CMake wrote them from tools/sandbox/addresses.cmake.
[ -f "$build/sandbox_addresses.sh" ] || { echo "$build is not a configured build" >&2; exit 1; }
. "$build/sandbox_addresses.sh"
control=$ZEL_SANDBOX_CONTROL_URL

sandbox_pid=
out=
cleanup() {
  if [ -n "$sandbox_pid" ]; then
    kill "$sandbox_pid" 2>/dev/null || true
    wait "$sandbox_pid" 2>/dev/null || true
  fi
  [ -z "$out" ] || rm -f "$out"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if health=$(curl -fsS --max-time 2 "$control/health" 2>/dev/null); then
  # A sandbox of another build (or an older one) may ping the chat too seldom for this build's
  # silence limit: the chat would then leave and reconnect whenever it is quiet.
  limit_ms=$(sed -n 's/.*CHAT_IDLE_LIMIT_MS = \([0-9]*\);.*/\1/p' "$build/generated/config.hpp")
  ping_s=$(printf '%s' "$health" | sed -n 's/.*"chat_ping_s": *\([0-9]*\).*/\1/p')
  if [ -n "$limit_ms" ] && { [ -z "$ping_s" ] || [ $((ping_s * 3000)) -gt "$limit_ms" ]; }; then
    echo "The sandbox that answers on $control pings chat connections every ${ping_s:-?} s;" \
      "this build leaves a chat connection after $((limit_ms / 1000)) s of silence and needs" \
      "a ping every $((limit_ms / 3000)) s at most. Stop that sandbox and run again." >&2
    exit 1
  fi
  echo "Using the sandbox that already answers on $control."
else
  out=$(mktemp)
  # The demo: a monitor token the sandbox accepts (kept in the state directory) and three clusters.
  "$build/tools/sandbox/zel-sandbox" --state-dir "$state" --demo >"$out" &
  sandbox_pid=$!
  for _ in $(seq 300); do
    grep -qx ready "$out" && break
    kill -0 "$sandbox_pid" 2>/dev/null || { echo "The sandbox did not start." >&2; exit 1; }
    sleep 0.1
  done
  grep -qx ready "$out" || { echo "The sandbox did not get ready in 30 s." >&2; exit 1; }
fi

[ ! -f "$state/demo-token" ] || cat <<EOF
The cluster monitor against the sandbox (three demo clusters):
  1. Put the demo token on the clipboard:  xclip -selection clipboard -i $state/demo-token
  2. In the tray menu, choose "모니터링 토큰 붙여넣기 (클립보드)" (paste the monitoring token).
  3. Make a cluster fail (a notification follows at the next poll):
       curl -X POST $control/cluster -d '{"name": "prod-seoul", "status": "ERROR"}'
     and bring it back with "status": "ACTIVE".
EOF

cat <<EOF
The team chat against the sandbox (tray menu "대화", then "브라우저에서 로그인"):
  1. Your browser opens the sandbox's sign-in page at $ZEL_SANDBOX_ISSUER_ORIGIN. Its certificate is
     the sandbox's own, self-signed ($state/cert.pem): the browser warns about it; accept it for
     that address (only the sandbox uses it).
  2. Press "승인 / Approve". The browser then says the sign-in is done; the chat window signs in.
  3. A message from someone else:
       curl -X POST $control/chat/push -d '{"room": "c-prod", "from": "minsu", "body": "안녕하세요"}'
EOF

"$build/zel-desktop"
