#!/usr/bin/env bash
# Times what a hostile process of the same user costs a player:
#   - one whole launch (the game starts and quits at once) while another
#     process holds the instance lock and never lets go;
#   - a second launch handing over to the running game alone, while 100
#     connections to its channel say nothing, and while one peer sends a
#     valid message every 0.9 s.
# Prints each launch's time, its exit status and whether its message reached
# the running game's vokSendIPC.
#
#   bench/hostile.sh [runs]          (default 3)
set -euo pipefail
source "$(dirname "$0")/timing.sh"
runs=${1:-3}
bench_build orvan-launcher test_engine
bench_bundle

ms() { echo $(($(date +%s%N) / 1000000)); }

# 1. A stopped lock holder: the game starts and quits at once.
lock="$XDG_CONFIG_HOME/orvan/instance.lock"
mkdir -p -m 700 "$XDG_CONFIG_HOME/orvan"
(
  exec 9>>"$lock"
  flock 9
  exec sleep 600  # holds the lock until killed
) &
holder=$!
sleep 0.2
for ((i = 1; i <= runs; i++)); do
  start=$(ms)
  TE_LOG="$BENCH_WORK/quit.calls" "$BENCH_GAME" >/dev/null 2>&1 && rc=0 || rc=$?
  echo "launch and quit, lock held elsewhere: $(($(ms) - start)) ms, exit $rc"
done
kill "$holder"
wait "$holder" 2>/dev/null || true

# 2. The running game, ended (through the file its engine waits for) at the end.
first=
bench_before_cleanup() {
  touch "$BENCH_WORK/done"
  [[ -n ${peers:-} ]] && kill "$peers" 2>/dev/null
  if [[ -n $first ]]; then wait "$first" 2>/dev/null || true; fi
}
TE_LOG="$BENCH_WORK/first.calls" TE_RUN="wait:$BENCH_WORK/done" "$BENCH_GAME" >/dev/null 2>&1 &
first=$!
for ((i = 0; i < 1000; i++)); do
  grep -q 'vokRun' "$BENCH_WORK/first.calls" 2>/dev/null && break
  sleep 0.01
done
socket=$(ls "$XDG_RUNTIME_DIR"/orvan-*.sock)

# python3 holds the hostile peers: "silent N" or "slow".
hostile() {
  rm -f "$BENCH_WORK/ready"
  python3 - "$socket" "$BENCH_WORK/ready" "$@" <<'EOF' &
import os, socket, sys, time
path, ready, kind = sys.argv[1], sys.argv[2], sys.argv[3]
if kind == "silent":
    held = []
    for _ in range(int(sys.argv[4])):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        s.setblocking(False)
        try:
            s.connect(path)
            held.append(s)
        except OSError:
            s.close()
    open(ready, "w").write("%d connected\n" % len(held))
    time.sleep(600)
else:
    s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    s.connect(path)
    while True:
        s.send(b"CommandLine|slow|")
        if not s.recv(1):
            break
        if not os.path.exists(ready):
            open(ready, "w").write("sending\n")
        time.sleep(0.9)
EOF
  peers=$!
  for ((i = 0; i < 1000; i++)); do
    [[ -s $BENCH_WORK/ready ]] && break
    sleep 0.01
  done
  echo "hostile peers: $(cat "$BENCH_WORK/ready" 2>/dev/null || echo none)"
}

peers=
for kind in none "silent 100" slow; do
  [[ $kind == none ]] || hostile $kind
  for ((i = 1; i <= runs; i++)); do
    tag="${kind// /-}-$i"
    start=$(ms)
    TE_LOG="$BENCH_WORK/second.calls" "$BENCH_GAME" "$tag" >/dev/null 2>&1 && rc=0 || rc=$?
    took=$(($(ms) - start))
    sleep 0.2
    grep -q "|$tag|" "$BENCH_WORK/first.calls" && got=delivered || got="not delivered"
    echo "hand-off beside $kind: $took ms, exit $rc, $got"
  done
  [[ -n $peers ]] && { kill "$peers" 2>/dev/null || true; wait "$peers" 2>/dev/null || true; }
  peers=
  sleep 1.2  # the game drops what is left of them
done
