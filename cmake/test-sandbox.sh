#!/bin/sh
# Runs one test program (or its listing) in a fresh folder of its own under the build folder:
# its own HOME, TMPDIR and XDG_RUNTIME_DIR, removed again when the program ends. The folder
# for claims that the test processes of one run must share (port ranges) stays.
#   test-sandbox.sh SANDBOX_ROOT PROGRAM ARGS...
root="$1"
shift
mkdir -p "$root/locks" || exit 1
box="$(mktemp -d "$root/run.XXXXXXXX")" || exit 1
mkdir -p "$box/home" "$box/tmp" "$box/runtime" || exit 1
chmod 700 "$box/runtime"
export HOME="$box/home" TMPDIR="$box/tmp" TEST_TMPDIR="$box/tmp/" XDG_RUNTIME_DIR="$box/runtime"
export TESK_TEST_LOCK_DIR="$root/locks"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_DOWNLOAD_DIR XDG_VIDEOS_DIR
status=0
"$@" || status=$?
rm -rf "$box"
exit $status
