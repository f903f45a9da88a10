#!/usr/bin/env bash
# Starts Vantorel under Xvfb with a window manager (openbox), as on a user's
# desktop, with emulated drives and saves a PNG of the explorer: the root
# view with the drives above, a disc's folder below. Beside it
# (OUT-<name>.png) it saves what a user reaches with the keyboard: the
# Preferences dialog (Ctrl+P) with each of its pages (Ctrl+Tab), the LAME
# encoder dialog (the Options of the Audio Extraction page) and the About box;
# and a first start with a UDF disc and an empty home: the notice of the
# start-up over the splash, then the explorer after Enter.
# Usage: tools/explorer-screenshot.sh [OUT.png] [DISC...]
# Without discs it starts as run.sh does on a machine without a drive: with
# its three sample discs (scripts/make-samples.sh, made once into the build's
# samples/) in D:, E: and F:. The notice that a UDF disc's folders will be
# scanned is answered once with "Don't show this message again", as a user
# does, before the pictures.
# VANTOREL_OPEN_PATH (default D:\) is the folder the lower picture shows.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VANTOREL_BUILD:-$root/build}"
out="$(realpath -m "${1:-explorer.png}")"
shift || true

work="$(mktemp -d)"
xvfb_pid="" wm_pid="" program_pid=""
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

discs=("$@")
if [ ${#discs[@]} -eq 0 ]; then
  "$root/scripts/make-samples.sh" "$build/samples"
  discs=("$build/samples/sample.iso" "$build/samples/audio.cue" "$build/samples/udf-lost.img")
fi
drives=""
for d in "${discs[@]}"; do drives+="${drives:+;}$(realpath "$d")"; done

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
# A user's desktop has a window manager: frames, stacking and focus are its.
openbox >/dev/null 2>&1 &
wm_pid=$!
for _ in $(seq 50); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"

mkdir -p "$work/home"
stop_program() {
  kill "$program_pid" 2>/dev/null || true
  wait "$program_pid" 2>/dev/null || true
  program_pid=""
}
# One picture of the program showing `path` (empty: the root view).
shoot() {
  local path="$1" picture="$2"
  VANTOREL_HOME="$work/home" VANTOREL_EMULATED_DRIVES="$drives" QT_QPA_PLATFORM=xcb \
    VANTOREL_OPEN_PATH="$path" "$build/vantorel" >/dev/null 2>&1 &
  program_pid=$!
  sleep "${SCREENSHOT_DELAY:-3}"
  import -window root "$picture"
  stop_program
  convert "$picture" -trim +repage "$picture"
}
keys() {
  for k in "$@"; do xdotool key "$k"; sleep 0.3; done
}
for d in "${discs[@]}"; do
  if udfinfo "$d" >/dev/null 2>&1; then
    VANTOREL_HOME="$work/home" VANTOREL_EMULATED_DRIVES="$drives" QT_QPA_PLATFORM=xcb "$build/vantorel" >/dev/null 2>&1 &
    program_pid=$!
    sleep "${SCREENSHOT_DELAY:-3}"
    xdotool windowfocus --sync "$(xdotool search --onlyvisible --pid "$program_pid" --name '^Vantorel$' | head -1)"
    keys shift+Tab space Return
    sleep 1
    stop_program
    break
  fi
done
shoot "" "$work/root.png"
shoot "${VANTOREL_OPEN_PATH:-D:\\}" "$work/folder.png"
convert "$work/root.png" \( "$work/folder.png" -background black -gravity north -splice 0x12 \) -append "$out"
echo "saved $out"

# The dialogs, reached with the keys a user presses.
base="${out%.png}"
snap() {
  import -window root "$base-$1.png"
  convert "$base-$1.png" -trim +repage "$base-$1.png"
  echo "saved $base-$1.png"
}
VANTOREL_HOME="$work/home" VANTOREL_EMULATED_DRIVES="$drives" QT_QPA_PLATFORM=xcb "$build/vantorel" >/dev/null 2>&1 &
program_pid=$!
sleep "${SCREENSHOT_DELAY:-3}"
window="$(xdotool search --onlyvisible --name '^Vantorel$' | head -1)"
xdotool windowfocus --sync "$window"
keys ctrl+p
sleep 1
xdotool windowfocus --sync "$(xdotool search --onlyvisible --name '^Preferences$' | head -1)"
pages=(browser udf-reader iso-reader cd-library audio-extraction cd-media-test cd-data-rescue)
for i in "${!pages[@]}"; do
  [ "$i" -gt 0 ] && keys ctrl+Tab
  snap "preferences-${pages[$i]}"
  if [ "${pages[$i]}" = audio-extraction ]; then
    # From the first page's focus, Tab reaches the encoder list here: LAME, then Options.
    keys Tab Tab Tab Tab Tab Tab Tab Tab Down Down Tab space
    sleep 1
    snap encoder-lame
    keys Escape
  fi
done
keys ctrl+shift+Tab
snap preferences-back-with-ctrl-shift-tab
keys Escape
xdotool windowfocus --sync "$window"
keys alt+h a
sleep 1
snap about
keys Escape
xdotool windowfocus --sync "$window"
keys F3
sleep 1
snap search
xdotool windowfocus --sync "$(xdotool search --onlyvisible --name '^Search in: ' | head -1)"
keys alt+o
sleep 1
xdotool windowfocus --sync "$(xdotool search --onlyvisible --name '^Search Options$' | head -1)"
snap search-options-general
keys ctrl+Tab
snap search-options-time
keys Escape
xdotool windowfocus --sync "$window"
keys Down alt+f r
sleep 1
snap properties
xdotool windowfocus --sync "$(xdotool search --onlyvisible --name '^Properties: ' | head -1)"
keys ctrl+Tab
snap properties-next-page
keys Escape
stop_program

# The first start with a UDF disc and an empty home: the notice that the
# disc's folders will be scanned stands above the splash; Enter goes on.
mkudffs -b 2048 --media-type=cdrw "$work/udf.img" 2000 >/dev/null
mkdir -p "$work/fresh-home"
VANTOREL_HOME="$work/fresh-home" VANTOREL_EMULATED_DRIVES="$work/udf.img" QT_QPA_PLATFORM=xcb \
  "$build/vantorel" >/dev/null 2>&1 &
program_pid=$!
sleep "${SCREENSHOT_DELAY:-3}"
snap startup-udf-notice
xdotool windowfocus --sync "$(xdotool search --onlyvisible --pid "$program_pid" --name '^Vantorel$' | head -1)"
keys Return
sleep 2
snap startup-udf-explorer
stop_program
