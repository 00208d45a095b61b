#!/usr/bin/env bash
# Builds the tests with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/ and runs
# them with the environment of `./tesk.sh test` (its own Xvfb, a short sandbox root, offscreen
# SDL, the dummy audio driver, no session bus). Leaks are reported; the ones inside system
# libraries are suppressed by scripts/lsan-suppressions.txt.
#   scripts/test-under-asan.sh [ctest arguments, e.g. -R 'PanelBridge' --repeat until-fail:20]
# Environment: TESK_ASAN_BUILD_DIR (default: build-asan), TESK_JOBS (build jobs, default 6: the
# sanitizer build needs much memory per job), TESK_ASAN_TARGETS (build only these targets).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${TESK_ASAN_BUILD_DIR:-$ROOT/build-asan}"
JOBS="${TESK_JOBS:-6}"

# g++ 12 warns of mismatched new and delete inside Asio's coroutine frames under ASan.
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESK_SANITIZE=ON \
        -DCMAKE_CXX_FLAGS="-Wno-error=mismatched-new-delete -Wno-mismatched-new-delete" >/dev/null
fi
targets=()
for t in ${TESK_ASAN_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$BUILD_DIR" -j "$JOBS" "${targets[@]}"

export SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=offscreen TESK_LOG="${TESK_LOG:-warn}"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$BUILD_DIR/no-session-bus"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan-suppressions.txt:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

fifo="$(mktemp -u "$BUILD_DIR/tesk-xvfb.XXXXXX")"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp +extension RANDR 3>"$fifo" >"$BUILD_DIR/tesk-xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 20 n <"$fifo" || n=""
rm -f "$fifo"
[ -n "$n" ] && export DISPLAY=":$n"
TESK_SANDBOX_ROOT="$(mktemp -d /tmp/tesk-sb.XXXXXX)"
export TESK_SANDBOX_ROOT
finish() {
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    rm -rf "$TESK_SANDBOX_ROOT"
}
trap finish EXIT

status=0
ctest --test-dir "$BUILD_DIR" -j "$JOBS" --timeout 900 --output-on-failure "$@" || status=$?
exit $status
