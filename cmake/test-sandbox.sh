#!/bin/sh
# Runs one test program (or its listing) in a fresh folder of its own under the build folder:
# its own HOME, TMPDIR and XDG_RUNTIME_DIR, removed again when the program ends.
#   test-sandbox.sh SANDBOX_ROOT PROGRAM ARGS...
# TESK_SANDBOX_ROOT (set by ./tesk.sh test: a short folder under /tmp) wins over the build
# folder's, whose path may be long.
root="${TESK_SANDBOX_ROOT:-$1}"
shift
mkdir -p "$root" || exit 1
# Short names: Unix socket paths below TMPDIR have a limit of 107 bytes.
box="$(mktemp -d "$root/XXXXXX")" || exit 1
mkdir -p "$box/h" "$box/t" "$box/r" || exit 1
chmod 700 "$box/r"
export HOME="$box/h" TMPDIR="$box/t" TEST_TMPDIR="$box/t/" XDG_RUNTIME_DIR="$box/r"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_DOWNLOAD_DIR XDG_VIDEOS_DIR
status=0
"$@" || status=$?
rm -rf "$box"
exit $status
