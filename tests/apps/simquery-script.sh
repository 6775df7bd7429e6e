#!/usr/bin/env bash
# Runs a simquery script against one world: a machine is started, its job is seen under way, and
# after a "sleep" of simulated time the job is seen completed and the machine running; a failing
# line prints its error and the script goes on; the exit status says that a line failed.
#
# usage: simquery-script.sh SIMQUERY WORLD.json
set -uo pipefail
simquery=$1 world=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; sed 's/^/  out: /' "$work/out" >&2; exit 1; }

id=5A1B0C4E-7D2F-4E38-9B61-0C8D2A7E4F10
cat >"$work/script" <<SCRIPT
# Start the machine and follow the job that starts it.

--namespace 'root\virtualization\v2' --call 'Msvm_ComputerSystem.CreationClassName="Msvm_ComputerSystem",Name="$id"' RequestStateChange RequestedState=2
--namespace root\\\\virtualization\\\\v2 "SELECT JobState FROM Msvm_ConcreteJob"
sleep 5000
--namespace "root\\\\virtualization\\\\v2" SELECT JobState, ErrorCode FROM Msvm_ConcreteJob
--namespace 'root\virtualization\v2' "SELECT EnabledState FROM Msvm_ComputerSystem WHERE Name = '$id'"
--get 'Win32_ComputerSystem.Name="NOWHERE"'
   # an indented comment
"SELECT Name FROM Win32_ComputerSystem"
sleep 600000
--namespace 'root\virtualization\v2' "SELECT JobState FROM Msvm_ConcreteJob"
SCRIPT

# Simulated time only: ten scaled minutes of sleep must not take real minutes.
ORRIN_SIM_WORLD=$world timeout 60 "$simquery" --script "$work/script" >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 1 ] || fail "exit status $status, not 1 (one line fails)"
[ -s "$work/err" ] && fail "standard error is not empty: $(cat "$work/err")"

# The output of the script's n-th request (1-based), without its "> " line.
block() { awk -v n="$1" '/^> / { k++; next } k == n' "$work/out"; }
header() { grep '^> ' "$work/out" | sed -n "$1p"; }

[ "$(grep -c '^> ' "$work/out")" -eq 9 ] || fail "not one '> ' line for each of the 9 script lines"
[ "$(header 1)" = "> --namespace 'root\virtualization\v2' --call 'Msvm_ComputerSystem.CreationClassName=\"Msvm_ComputerSystem\",Name=\"$id\"' RequestStateChange RequestedState=2" ] ||
  fail "the first header is not the script's line as written"
block 1 | grep -qx 'ReturnValue=4096' || fail "the state change did not start a job"
block 1 | grep -q '^Job=.*Msvm_ConcreteJob.InstanceID=' || fail "the state change names no job"
block 2 | grep -Eqx 'JobState=(3|4)' || fail "the job is not under way right after the call"
[ "$(header 3)" = "> sleep 5000" ] && [ -z "$(block 3)" ] || fail "sleep prints something"
block 4 | grep -qx 'JobState=7' || fail "the job has not completed after the sleep"
block 4 | grep -qx 'ErrorCode=0' || fail "the completed job has an error code"
block 5 | grep -qx 'EnabledState=2' || fail "the machine is not running after its job"
[ "$(block 6)" = 'Error 0x80041002: Not found' ] || fail "the failing line does not print its error line"
block 7 | grep -qx 'Name=HV1' || fail "the line after the failing one did not run"
[ -z "$(block 9)" ] || fail "the completed job is still there ten minutes after its end"
echo "simquery script: ok"
