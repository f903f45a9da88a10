#!/usr/bin/env bash
# Starts Vantorel under Xvfb with emulated drives and saves a PNG of the
# explorer: the root view with the drives above, a disc's folder below.
# Usage: tools/explorer-screenshot.sh [OUT.png] [DISC...]
# Without discs it makes the sample disc of run.sh and puts it into D: and E:.
# VANTOREL_OPEN_PATH (default D:\) is the folder the lower picture shows.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VANTOREL_BUILD:-$root/build}"
out="$(realpath -m "${1:-explorer.png}")"
shift || true

work="$(mktemp -d)"
xvfb_pid="" program_pid=""
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

discs=("$@")
if [ ${#discs[@]} -eq 0 ]; then
  (cd "$root" && genisoimage -quiet -J -r -V VANTOREL_SAMPLE -o "$work/sample.iso" -graft-points \
    README.md=README.md Samples/=samples/disc/ Source/shell/=shell/ Source/disc/=disc/)
  discs=("$work/sample.iso" "$work/sample.iso")
fi
drives=""
for d in "${discs[@]}"; do drives+="${drives:+;}$(realpath "$d")"; done

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"

mkdir -p "$work/home"
# One picture of the program showing `path` (empty: the root view).
shoot() {
  local path="$1" picture="$2"
  VANTOREL_HOME="$work/home" VANTOREL_EMULATED_DRIVES="$drives" QT_QPA_PLATFORM=xcb \
    VANTOREL_OPEN_PATH="$path" "$build/vantorel" >/dev/null 2>&1 &
  program_pid=$!
  sleep "${SCREENSHOT_DELAY:-3}"
  import -window root "$picture"
  kill "$program_pid" 2>/dev/null || true
  wait "$program_pid" 2>/dev/null || true
  program_pid=""
  convert "$picture" -trim +repage "$picture"
}
shoot "" "$work/root.png"
shoot "${VANTOREL_OPEN_PATH:-D:\\}" "$work/folder.png"
convert "$work/root.png" \( "$work/folder.png" -background black -gravity north -splice 0x12 \) -append "$out"
echo "saved $out"
