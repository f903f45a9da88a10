#!/usr/bin/env bash
# Makes the sample discs that run.sh puts into emulated drives when the
# machine has no optical drive, into a folder (default build/samples):
#   sample.iso    a data CD (ISO 9660 with Joliet and Rock Ridge names) of
#                 files of this repository
#   audio.cue     an audio CD (with audio.bin) of three 40-second tracks of generated
#                 tones: a 440 Hz tone on the left and 660 Hz on the right,
#                 a square wave, a rising sweep
#   udf-lost.img  a packet-written UDF CD-RW (mkudffs, files added by wrudf)
#                 on which three files were deleted again: Scan UDF Disc
#                 finds them as lost objects
# A disc that is there already is kept. Needs genisoimage, sox and udftools
# (scripts/install-deps.sh build installs them).
# Usage: scripts/make-samples.sh [FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"
out="${1:-${VANTOREL_BUILD:-build}/samples}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
work="$(mktemp -d "$out/.making.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Each disc is made under a temporary name and moved into place when whole.
make_data_cd() {
  genisoimage -quiet -J -r -V VANTOREL_SAMPLE -o "$work/sample.iso" -graft-points \
    README.md="$repo/README.md" Samples/="$repo/samples/disc/" Source/shell/="$repo/shell/" \
    Source/disc/="$repo/disc/" Source/foundation/="$repo/foundation/"
  mv "$work/sample.iso" "$out/sample.iso"
}

# CD audio: 44,100 Hz, 16-bit signed little-endian stereo. Every track is a
# whole number of sectors (1/75 s), so each starts where its INDEX 01 says.
make_audio_cd() {
  local raw=(-r 44100 -c 2 -b 16 -e signed-integer -L -t raw)
  sox -n "${raw[@]}" "$work/t1.raw" synth 40 sine 440 sine 660 fade 0.05 40 0.05 gain -6
  sox -n "${raw[@]}" "$work/t2.raw" synth 40 square 220 fade 0.05 40 0.05 gain -12
  sox -n "${raw[@]}" "$work/t3.raw" synth 40 sine 200-2000 fade 0.05 40 0.05 gain -6
  cat "$work/t1.raw" "$work/t2.raw" "$work/t3.raw" >"$work/audio.bin"
  cat >"$work/audio.cue" <<'CUE'
FILE "audio.bin" BINARY
  TRACK 01 AUDIO
    INDEX 01 00:00:00
  TRACK 02 AUDIO
    INDEX 01 00:40:00
  TRACK 03 AUDIO
    INDEX 01 01:20:00
CUE
  mv "$work/audio.bin" "$out/audio.bin"
  mv "$work/audio.cue" "$out/audio.cue"
}

# A CD-RW volume as packet-writing software leaves it: every file is written
# before any is deleted, so the entries of the deleted files stay on the disc.
make_udf_cd() {
  local src="$work/udf-src"
  mkdir -p "$src"
  cp "$repo/samples/disc/About.txt" "$src/About.txt"
  cp "$repo/foundation/ui/icons/hicolor/vantorel-64.png" "$src/vantorel.png"
  cp "$repo/foundation/ui/icons/hicolor/vantorel-128.png" "$src/icon.png"
  cp "$repo/README.md" "$src/README.md"
  printf 'Deleted files of this disc are lost objects: try Scan UDF Disc.\n' >"$src/plan.txt"
  sox -n -r 22050 -c 1 -b 16 "$src/chime.wav" synth 1 sine 880 fade 0.05 1 0.3 gain -6
  mkudffs -b 2048 --media-type=cdrw --udfrev=2.01 --noefe "--label=Sample UDF" "$work/udf-lost.img" 3000 \
    >"$work/mkudffs.log" 2>&1 || { cat "$work/mkudffs.log" >&2; return 1; }
  # wrudf's "cp FILE NAME" copies FILE of the current folder under its own
  # name (no blanks) into the disc's current folder; "mkdir" also enters the
  # new folder.
  local script='y
cp About.txt About.txt
cp chime.wav chime.wav
mkdir Pictures
cp vantorel.png vantorel.png
cp icon.png icon.png
cdc ..
mkdir Notes
cp plan.txt plan.txt
cp README.md README.md
cdc ..
rm chime.wav
cdc Pictures
rm icon.png
cdc ..
cdc Notes
rm README.md
cdc ..
quit'
  (cd "$src" && wrudf "$work/udf-lost.img" <<<"$script" >"$work/wrudf.log" 2>&1) ||
    { cat "$work/wrudf.log" >&2; return 1; }
  mv "$work/udf-lost.img" "$out/udf-lost.img"
}

[ -f "$out/sample.iso" ] || make_data_cd
[ -f "$out/audio.cue" ] && [ -f "$out/audio.bin" ] || make_audio_cd
[ -f "$out/udf-lost.img" ] || make_udf_cd
