#!/usr/bin/env bash
# Checks the standalone program on an X display without audio hardware: it
# starts, shows its window with the editor painted in it, and quits cleanly.
#
# Usage (ctest runs it this way):
#   xvfb-run -a scripts/check-standalone.sh <standalone binary> <artefact folder>
#
# The program, and every tool the check runs, sees a throw-away HOME made with
# mktemp, so its settings file (under ~/.config) never touches the real one nor
# another test's. A screenshot of the screen is kept in the artefact folder as
# standalone.png, with the settings file it wrote.
#
# Quitting: on Linux the framework quits its message loop cleanly on SIGINT
# (its keyboard-break handler); SIGTERM would end the process at once. So the
# check sends SIGINT and expects exit status 0 and a settings file holding the
# window position (saved while the window is destroyed) and the processor's
# state (saved by the program's shutdown).
set -euo pipefail

app="${1:?standalone binary}"
artefacts="${2:?artefact folder}"
window_title="Keltro Tuner — App ver 3.5.2"
start_timeout_s=30
quit_timeout_s=20

fail() { echo "check-standalone: $*" >&2; exit 1; }

[ -x "$app" ] || fail "no program at '$app'"
[ -n "${DISPLAY:-}" ] || fail "DISPLAY is not set; run under xvfb-run -a"
for tool in xwininfo xwd convert; do
    command -v "$tool" > /dev/null || fail "'$tool' is missing (packages x11-utils, x11-apps, imagemagick)"
done
mkdir -p "$artefacts"

home="$(mktemp -d "${TMPDIR:-/tmp}/keltro-standalone.XXXXXX")"
app_pid=""
cleanup() {
    if [ -n "$app_pid" ] && kill -0 "$app_pid" 2> /dev/null; then
        kill -KILL "$app_pid" 2> /dev/null || true
    fi
    rm -rf "$home"
}
trap cleanup EXIT
export HOME="$home"

# No sound card here, and no JACK server to start: the program must still open.
JACK_NO_START_SERVER=1 "$app" > "$artefacts/standalone.log" 2>&1 &
app_pid=$!

# Wait for the main window to be mapped.
shown=0
for ((i = 0; i < start_timeout_s * 10; i++)); do
    kill -0 "$app_pid" 2> /dev/null || fail "the program exited while starting (log: $artefacts/standalone.log)"
    if xwininfo -root -tree 2> /dev/null | grep -F "\"$window_title\"" > /dev/null; then
        shown=1
        break
    fi
    sleep 0.1
done
[ "$shown" = 1 ] || fail "no window titled '$window_title' after ${start_timeout_s} s"

# Give the editor a few of its 83 ms timer ticks to paint, then take the picture.
sleep 2
xwd -root -silent | convert xwd:- "$artefacts/standalone.png"

# The editor's white piano keys (0xe4e0de) prove that it is painted in the window.
key_pixels="$(convert "$artefacts/standalone.png" -fill black +opaque "#E4E0DE" -fill white -opaque "#E4E0DE" \
    -format "%[fx:round(mean*w*h)]" info:)"
[ "$key_pixels" -gt 1000 ] || fail "the editor is not visible in the window ($key_pixels key pixels; see $artefacts/standalone.png)"

kill -INT "$app_pid"
status=0
for ((i = 0; i < quit_timeout_s * 10; i++)); do
    kill -0 "$app_pid" 2> /dev/null || break
    sleep 0.1
done
kill -0 "$app_pid" 2> /dev/null && fail "the program did not quit within ${quit_timeout_s} s of SIGINT"
wait "$app_pid" || status=$?
app_pid=""
[ "$status" = 0 ] || fail "the program quit with status $status"

settings="$home/.config/$window_title.settings"
[ -f "$settings" ] || fail "no settings file '$settings'"
cp "$settings" "$artefacts/standalone.settings"
grep -q 'name="windowX"' "$settings" || fail "the settings file lacks the window position saved on quitting"
grep -q 'name="filterState"' "$settings" || fail "the settings file lacks the processor state saved on quitting"

echo "check-standalone: window shown with the editor ($key_pixels key pixels), quit with status 0, settings written"
