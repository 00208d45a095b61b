#!/usr/bin/env bash
# Tesk Halvane: set up, build, run, test and benchmark.
#   ./tesk.sh run     install what is missing, build, start the program
#   ./tesk.sh test    install what is missing, build, run every test headless
#   ./tesk.sh bench   install what is missing, build, run the benchmarks
#   ./tesk.sh build   install what is missing and build
#   ./tesk.sh fuzz    build the fuzz targets with clang and run each for a while
#   ./tesk.sh format  reformat our C++ sources with clang-format (the test run checks them)
# Environment: TESK_JOBS (parallel jobs), TESK_BUILD_DIR (default: build),
#              TESK_BUILD_TYPE (default: RelWithDebInfo), TESK_SANITIZE=1,
#              TESK_FAKE_PHONE=1 (run: against the test peers instead of a phone).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$ROOT"
CMD="${1:-run}"
shift || true

BUILD_DIR="${TESK_BUILD_DIR:-$ROOT/build}"
BUILD_TYPE="${TESK_BUILD_TYPE:-RelWithDebInfo}"
JOBS="${TESK_JOBS:-$(nproc)}"

log() { printf '[tesk] %s\n' "$*" >&2; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"
    elif command -v sudo >/dev/null 2>&1; then sudo "$@"
    else log "need root to install packages: $*"; return 1
    fi
}

install_packages() {
    local list="${1:-$ROOT/scripts/debian-packages.txt}"
    local missing=()
    local pkg
    while read -r pkg; do
        pkg="${pkg%%#*}"; pkg="$(echo "$pkg" | tr -d '[:space:]')"
        [ -z "$pkg" ] && continue
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done < "$list"
    if [ "${#missing[@]}" -gt 0 ]; then
        log "installing ${#missing[@]} Debian packages: ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        as_root apt-get update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
    # Browser-test tooling for the PC monitor's phone page (npm, no browser download).
    if [ -f "$ROOT/testing/browser/package.json" ] && [ ! -d "$ROOT/testing/browser/node_modules" ]; then
        if command -v npm >/dev/null 2>&1; then
            log "installing the browser-test tooling (npm)"
            (cd "$ROOT/testing/browser" && npm install --no-audit --no-fund --loglevel=error) || log "npm install failed; browser tests will be skipped"
        fi
    fi
}

configure() {
    local extra=()
    if command -v ccache >/dev/null 2>&1; then
        extra+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    if [ "${TESK_SANITIZE:-0}" = 1 ]; then extra+=(-DTESK_SANITIZE=ON); fi
    if [ ! -f "$BUILD_DIR/build.ninja" ] || [ "$ROOT/CMakeLists.txt" -nt "$BUILD_DIR/build.ninja" ] || [ "${#extra[@]}" -gt 0 ]; then
        cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" "${extra[@]}" "$@" >/dev/null
    fi
}

build() {
    configure
    cmake --build "$BUILD_DIR" -j "$JOBS"
}

XVFB_PID=""
start_xvfb() {
    if [ -n "${DISPLAY:-}" ] && [ -e "/tmp/.X11-unix/X${DISPLAY#:}" ]; then return; fi
    if ! command -v Xvfb >/dev/null 2>&1; then log "Xvfb is missing; X tests will be skipped"; return; fi
    local fifo
    mkdir -p "$BUILD_DIR"
    fifo="$(mktemp -u "$BUILD_DIR/tesk-xvfb.XXXXXX")"
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp +extension RANDR 3>"$fifo" >"$BUILD_DIR/tesk-xvfb.log" 2>&1 &
    XVFB_PID=$!
    local n=""
    read -r -t 20 n <"$fifo" || true
    rm -f "$fifo"
    if [ -n "$n" ]; then
        export DISPLAY=":$n"
        log "started Xvfb on $DISPLAY"
    else
        log "Xvfb did not start; X tests will be skipped"
    fi
}
stop_xvfb() {
    if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true; fi
}

# Fails when a process started by the test run (marked with TESK_TEST_RUN=$1) still runs; ends
# those processes. Runs without the mark itself, so that it does not find its own children.
check_leftovers() {
    env -u TESK_TEST_RUN bash -c '
        mark="TESK_TEST_RUN=$1"; xvfb="$2"
        found() {
            local p pid out=""
            for p in /proc/[0-9]*; do
                pid="${p#/proc/}"
                [ "$pid" = "$xvfb" ] && continue
                if { tr "\0" "\n" <"$p/environ"; } 2>/dev/null | grep -qxF "$mark"; then out="$out $pid"; fi
            done
            echo "$out"
        }
        left="$(found)"
        for _ in 1 2 3 4 5 6 7 8 9 10; do [ -z "$left" ] && break; sleep 0.5; left="$(found)"; done
        [ -z "$left" ] && exit 0
        echo "[tesk] processes started by the tests are still running:" >&2
        for pid in $left; do
            printf "  %s %s\n" "$pid" "$({ tr "\0" " " <"/proc/$pid/cmdline"; } 2>/dev/null)" >&2
        done
        kill -9 $left 2>/dev/null || true
        exit 1
    ' check_leftovers "$1" "${XVFB_PID:-none}"
}

# The entries of /tmp and $HOME, one a line, for the check after the run.
snapshot_entries() {
    { ls -A /tmp | sed 's|^|/tmp/|'; ls -A "$HOME" | sed "s|^|$HOME/|"; } 2>/dev/null | sort
}
# Fails when the test run left new entries in /tmp or $HOME ($1: the snapshot from before).
# The build folder, the X server's own sockets and locks, and the compilers' short-lived files
# (this machine builds in parallel) do not count; an entry must still be there after a moment.
check_new_entries() {
    local before="$1" new="" e
    filter() {
        grep -vxF -e "/tmp/.X11-unix" -e "/tmp/.ICE-unix" | grep -vE '^/tmp/\.X[0-9]+-lock$|^/tmp/cc[A-Za-z0-9]{6}\.|^/tmp/bash_' |
            grep -vxF -e "$BUILD_DIR" -e "$ROOT" || true
    }
    new="$(comm -13 "$before" <(snapshot_entries) | filter)"
    [ -z "$new" ] && return 0
    sleep 2
    new="$(comm -13 "$before" <(snapshot_entries) | filter)"
    [ -z "$new" ] && return 0
    log "the test run left new entries in /tmp or \$HOME:"
    for e in $new; do printf '  %s\n' "$e" >&2; done
    return 1
}

# Tests that failed on their first run and passed on the second, from ctest's output ($1).
passed_on_retry() {
    awk '
        match($0, /Test +#[0-9]+: [^ ]+/) {
            name = substr($0, RSTART, RLENGTH); sub(/.*: /, "", name)
            if ($0 ~ / Passed /) passed[name] = 1; else failed[name] = 1
        }
        END { for (n in failed) if (n in passed) print n }
    ' "$1" | sort | paste -sd, - | sed 's/,/, /g'
}

# Our C++ sources, as git knows them (tracked and new, not ignored).
our_sources() {
    git -C "$ROOT" ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.hpp' '*.h' '*.cc' |
        while IFS= read -r -d '' f; do [ -f "$ROOT/$f" ] && printf '%s\0' "$ROOT/$f"; done
}
check_format() {
    if ! command -v clang-format >/dev/null 2>&1; then log "clang-format is missing"; return 1; fi
    local bad
    bad="$(our_sources | xargs -0 -r -n 50 -P "$JOBS" sh -c 'for f; do clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || echo "$f"; done' sh)"
    if [ -n "$bad" ]; then
        log "these files are not formatted (run ./tesk.sh format):"
        printf '  %s\n' $bad >&2
        return 1
    fi
}

# The fuzz targets under clang 16's libFuzzer, in build-fuzz/.
FUZZ_DIR="$ROOT/build-fuzz"
build_fuzzers() {
    # libstdc++ 12 offers std::expected only to compilers that announce full C++20
    # concepts; clang 16 supports what it needs but still announces the older level.
    local cc=clang cxx=clang++ flags=""
    if command -v clang++-16 >/dev/null 2>&1; then
        cc=clang-16; cxx=clang++-16; flags="-D__cpp_concepts=202002L -Wno-macro-redefined"
    fi
    cmake -S "$ROOT" -B "$FUZZ_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" -DTESK_FUZZ=ON \
        -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
    cmake --build "$FUZZ_DIR" -j "$JOBS" --target tesk_fuzzers
}

# Runs every fuzz target for $1 seconds on its seed corpus (read, never written: what a run
# finds goes to build-fuzz/corpus/<target>), then prints one line per target. Fails when a
# target crashed or found something; every target runs all the same.
run_fuzzers() {
    local secs="$1"; shift
    local status=0 f name work seeds out summary=""
    for f in "$FUZZ_DIR"/fuzz/fuzz_*; do
        [ -x "$f" ] && [ -f "$f" ] || continue
        name="$(basename "$f")"
        work="$FUZZ_DIR/corpus/${name#fuzz_}"
        mkdir -p "$work" "$FUZZ_DIR/artifacts"
        seeds=()
        if [ -f "$f.corpus" ]; then
            while IFS= read -r line; do [ -n "$line" ] && [ -d "$line" ] && seeds+=("$line"); done <"$f.corpus"
        fi
        out="$FUZZ_DIR/artifacts/$name.log"
        log "fuzzing $name for ${secs}s (${#seeds[@]} seed folders)"
        if "$f" -max_total_time="$secs" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
            -artifact_prefix="$FUZZ_DIR/artifacts/$name-" "$@" "$work" "${seeds[@]}" >"$out" 2>&1; then
            result="ok"
        else
            result="FAILED (see $out)"
            status=1
        fi
        local execs cov
        execs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out" | grep -o '[0-9]*$' | tail -1 || true)"
        cov="$(grep -o 'cov: [0-9]*' "$out" | tail -1 | grep -o '[0-9]*' || true)"
        summary+="$(printf '%-32s %-8s executions=%s coverage=%s' "$name" "$result" "${execs:-?}" "${cov:-?}")"$'\n'
    done
    printf '%s' "$summary" >&2
    return $status
}

case "$CMD" in
    format)
        install_packages
        our_sources | xargs -0 -r -n 50 -P "$JOBS" clang-format -i
        ;;
    build)
        install_packages
        build
        ;;
    run)
        install_packages
        build
        if [ ! -x "$BUILD_DIR/tesk-app/tesk-halvane" ]; then
            log "the program was not built (no tesk-halvane in $BUILD_DIR/tesk-app)"
            exit 1
        fi
        if [ "${TESK_FAKE_PHONE:-0}" = 1 ]; then
            # The test peers instead of a phone: the fake bridge lists one phone whose server is
            # the fake device, streaming the test fixtures (H.264 1080x2400 60 fps and Opus).
            fake="$(mktemp -d /tmp/tesk-fake-phone.XXXXXX)"
            fixtures="$BUILD_DIR/testing/fixtures"
            cat >"$fake/scenario.json" <<EOF_SCENARIO
{"root": "$fake",
 "devices": [{"serial": "fake-1", "state": "device", "extra": "product:fake model:Fake_Phone device:fake"}],
 "server": {"command": ["$BUILD_DIR/testing/fake-device/tesk-fake-device"]},
 "fake_device": {"video": {"file": "$fixtures/h264_1080x2400_5s.mkv", "codec": "h264", "pace": "realtime", "end": "hold"},
                 "audio": {"file": "$fixtures/opus_48k_3s.mkv", "codec": "opus", "pace": "realtime", "end": "hold"}}}
EOF_SCENARIO
            echo "fake server archive" >"$fake/tesk-server.jar"
            log "fake phone: the fake bridge and the fake device under $fake"
            export ADB_PATH="$BUILD_DIR/testing/fake-adb/fake-adb" FAKE_ADB_SCENARIO="$fake/scenario.json" \
                TESK_SERVER_PATH="$fake/tesk-server.jar"
        fi
        exec "$BUILD_DIR/tesk-app/tesk-halvane" "$@"
        ;;
    test)
        install_packages
        install_packages "$ROOT/scripts/debian-packages-fuzz.txt"
        check_format
        build
        export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
        export SDL_VIDEODRIVER="${SDL_VIDEODRIVER:-offscreen}"
        export TESK_LOG="${TESK_LOG:-warn}"
        # Without a session bus, libdbus (SDL's audio set-up uses it) would try to start one for
        # the X display; the tests that need a bus start a private one.
        export DBUS_SESSION_BUS_ADDRESS="${DBUS_SESSION_BUS_ADDRESS:-unix:path=$BUILD_DIR/no-session-bus}"
        before_entries="$BUILD_DIR/entries-before-test.txt"
        snapshot_entries >"$before_entries"
        trap stop_xvfb EXIT
        start_xvfb
        cd "$BUILD_DIR"
        # Each test process gets fresh folders under here (HOME, TMPDIR, XDG_RUNTIME_DIR).
        rm -rf "$BUILD_DIR/test-sandbox"
        # Unix socket paths (the fake bridge's forwards) have a limit of 107 bytes: the tests'
        # folders live under a short one, whatever the path of this checkout.
        TESK_SANDBOX_ROOT="$(mktemp -d /tmp/tesk-sb.XXXXXX)"
        export TESK_SANDBOX_ROOT
        # Every process the tests start carries this mark in its environment: what still runs
        # with it after the run was left behind by a test.
        TESK_TEST_RUN="$$-$(date +%s%N)"
        export TESK_TEST_RUN
        status=0
        # Integration tests share this machine's cores with each other (GL in software, real
        # sockets, child processes): a test that fails is run once more before it counts, and
        # the first failure still shows in the output.
        ctest_log="$BUILD_DIR/ctest-output.log"
        ctest --output-on-failure -j "$JOBS" --timeout 600 --repeat until-pass:2 "$@" 2>&1 | tee "$ctest_log" || status=$?
        retried="$(passed_on_retry "$ctest_log")"
        # The fuzz targets must keep building under clang and running on their seeds.
        fuzz_secs="${TESK_FUZZ_TEST_SECONDS:-3}"
        log "fuzz targets: clang build, then ${fuzz_secs}s each on its seeds"
        if build_fuzzers; then run_fuzzers "$fuzz_secs" || status=1; else status=1; fi
        # X clients that serve a selection (xclip) live as long as the server: it goes first.
        stop_xvfb
        XVFB_PID=""
        check_leftovers "$TESK_TEST_RUN" || status=1
        rm -rf "$TESK_SANDBOX_ROOT"
        check_new_entries "$before_entries" || status=1
        # Flakiness stays visible: which tests needed their second run.
        echo "passed on retry: ${retried:-none}"
        exit $status
        ;;
    bench)
        install_packages
        # Benchmarks get an optimised build of their own.
        BUILD_DIR="${TESK_BUILD_DIR:-$ROOT/build-bench}"
        BUILD_TYPE=Release
        build
        export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
        export SDL_VIDEODRIVER="${SDL_VIDEODRIVER:-offscreen}"
        export TESK_LOG="${TESK_LOG:-warn}"
        trap stop_xvfb EXIT
        start_xvfb
        status=0
        for b in "$BUILD_DIR"/bench/bench_*; do
            [ -x "$b" ] || continue
            log "running $(basename "$b")"
            "$b" "$@" || status=1
        done
        exit $status
        ;;
    fuzz)
        install_packages
        install_packages "$ROOT/scripts/debian-packages-fuzz.txt"
        build_fuzzers
        run_fuzzers "${TESK_FUZZ_SECONDS:-60}" "$@"
        ;;
    *)
        echo "usage: ./tesk.sh run|test|bench|build|fuzz|format" >&2
        exit 2
        ;;
esac
