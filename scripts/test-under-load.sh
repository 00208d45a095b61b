#!/usr/bin/env bash
# Runs the whole test suite (./tesk.sh test) while stress-ng keeps twice as many busy CPU
# workers as the machine has cores, to show that the suite holds on a loaded machine. Installs
# Debian's stress-ng when it is missing. The build comes first, without the load (a build under it
# takes an hour and proves nothing about the tests). Exits with the test run's status.
#   scripts/test-under-load.sh [arguments for ./tesk.sh test]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

if ! command -v stress-ng >/dev/null 2>&1; then
    echo "[load] installing stress-ng" >&2
    if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends stress-ng
fi

echo "[load] building before the load starts" >&2
"$ROOT/tesk.sh" build

workers=$((2 * $(nproc)))
stress-ng --cpu "$workers" --timeout 0 --quiet &
stress_pid=$!
stop_stress() {
    kill "$stress_pid" 2>/dev/null || true
    wait "$stress_pid" 2>/dev/null || true
}
trap stop_stress EXIT
echo "[load] stress-ng holds $workers CPU workers (pid $stress_pid); running ./tesk.sh test" >&2

status=0
"$ROOT/tesk.sh" test "$@" || status=$?
echo "[load] load average before stress-ng stops: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
stop_stress
trap - EXIT
echo "[load] test run finished with status $status" >&2
exit $status
