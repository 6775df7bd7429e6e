#!/usr/bin/env bash
# Starts Orrin on a world whose two registered hosts never answer in time (one hangs, one takes
# longer than any wait of ours), lets it close its own window, and checks that the process then
# ends by itself, with status 0.
#
# The program's requirement is to end within a second of its window closing; the bound here is
# 10 s of wall time, so that a slow or loaded machine (or a sanitizer build) never fails it. What
# it catches is a process that stays behind for the length of the slow call or for ever.
#
# usage: orrin-exit.sh ORRIN SIMQUERY WORLD.json SETTINGS.xml
set -uo pipefail
orrin=$1 simquery=$2 world=$3 settings=$4
exit_bound=10
close_bound=180   # start-up to the window's close: generous for sanitizer builds

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -s "$work/stderr" ] && sed 's/^/  orrin: /' "$work/stderr" >&2; exit 1; }
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
over() { awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN { exit !(b - a > n) }'; }

export ORRIN_SIM_WORLD=$world
export XDG_CONFIG_HOME=$work/config
cp "$settings" "$work/settings.xml"

# The world's hosts really are stuck: otherwise this test would prove nothing.
for host in HUNG SLOW; do
  timeout 3 "$simquery" --host "$host" "SELECT Caption FROM Win32_OperatingSystem" >/dev/null 2>&1 &
  pids+=($!)
done

ORRIN_DEMO_SCREENSHOT=$work/shot.png "$orrin" "SettingsFile=$work/settings.xml" 2>"$work/stderr" &
orrin_pid=$!
pids+=("$orrin_pid")

for p in "${pids[@]:0:2}"; do
  wait "$p"
  [ $? -eq 124 ] || fail "a stuck host of $world answered its query"
done

start=$(now)
closed=
until [ -n "$closed" ]; do
  grep -q "closing the main window" "$work/stderr" 2>/dev/null && closed=$(now)
  [ -n "$closed" ] && break
  kill -0 "$orrin_pid" 2>/dev/null || fail "Orrin ended before closing its window"
  over "$start" "$(now)" "$close_bound" && fail "Orrin did not close its window within ${close_bound}s"
  sleep 0.05
done

while kill -0 "$orrin_pid" 2>/dev/null; do
  over "$closed" "$(now)" "$exit_bound" && fail "Orrin still runs ${exit_bound}s after its window closed"
  sleep 0.02
done
wait "$orrin_pid"
rc=$?
echo "Orrin ended $(elapsed "$closed" "$(now)")s after its window closed, status $rc"
[ "$rc" -eq 0 ] || fail "Orrin ended with status $rc"
# A program that ends without static destruction never reaches a sanitizer's own exit status, so
# a report in its output fails the test here.
grep -q "Sanitizer" "$work/stderr" && fail "a sanitizer reported on Orrin"
[ -s "$work/shot.png" ] || fail "Orrin saved no screenshot"
exit 0
