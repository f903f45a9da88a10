#!/usr/bin/env bash
# Makes the seed corpora of the fuzz targets in tests/fuzz/seeds/ from files
# that Debian's tools make (genisoimage, xorriso, mkudffs, wrudf, zip, ...),
# turned into each target's input form by the build's seedMaker and
# discprobe. The seeds are kept in the repository; run this again after a
# target's input form changes. Needs the test packages (scripts/install-deps.sh
# test) and a build (default build/, or $VANTOREL_BUILD).
# Usage: tests/fuzz/make-seeds.sh [target...]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build="$root/${VANTOREL_BUILD:-build}"
cmake --build "$build" --target seedMaker discprobe >/dev/null
maker="$build/fuzz/seedMaker"
probe="$build/discprobe"
seeds="$root/tests/fuzz/seeds"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TZ=UTC LC_ALL=C.UTF-8 SOURCE_DATE_EPOCH=1000000000
wanted=("$@")
want() { [ ${#wanted[@]} -eq 0 ] || printf '%s\n' "${wanted[@]}" | grep -qx "$1"; }
fresh() { rm -rf "${seeds:?}/$1"; mkdir -p "$seeds/$1"; echo "$seeds/$1"; }

# A small tree: files of a few sizes, a folder three deep, a long name, a hidden file.
tree="$work/tree"
mkdir -p "$tree/Docs/Sub/Deep" "$tree/Empty"
printf 'Read me first.\r\n' >"$tree/README.TXT"
head -c 3000 /dev/zero | tr '\0' 'a' >"$tree/Docs/a.txt"
seq 1 900 >"$tree/Docs/Sub/numbers.txt"
printf 'deep\n' >"$tree/Docs/Sub/Deep/deep.txt"
printf 'x' >"$tree/A file with a rather long name that goes past the short limits.text"
printf 'hidden\n' >"$tree/.hidden"
: >"$tree/empty.bin"
find "$tree" -exec touch -d '2001-02-03 04:05:06' {} +

if want isoVolumeFuzz; then
  out=$(fresh isoVolumeFuzz)
  genisoimage -quiet -J -R -V TREE -o "$work/joliet.iso" "$tree"
  genisoimage -quiet -J -joliet-long -hidden .hidden -V LONG -o "$work/joliet-long.iso" "$tree"
  genisoimage -quiet -l -V PLAIN -o "$work/level1.iso" "$tree"
  xorriso -report_about SORRY -outdev "$work/xorriso.iso" -joliet on -volid XORRISO -map "$tree" / 2>/dev/null
  # El Torito: a no-emulation boot image and a floppy image.
  mkdir -p "$work/boot"
  head -c 2048 /dev/urandom | tr '\0' '\1' >"$work/boot/boot.bin"
  { printf '\xEB\x3C\x90VANTOREL'; head -c 1474549 /dev/zero; } >"$work/boot/floppy.img"
  cp "$tree/README.TXT" "$work/boot/"
  genisoimage -quiet -J -V BOOT -b boot.bin -no-emul-boot -boot-load-size 4 -c boot.cat \
    -o "$work/eltorito.iso" "$work/boot"
  genisoimage -quiet -V FLOPPY -b floppy.img -c boot.cat -o "$work/eltorito-floppy.iso" "$work/boot"
  for iso in joliet joliet-long level1 xorriso eltorito eltorito-floppy; do
    "$maker" sparse "$work/$iso.iso" "$out/$iso"
  done
  # Damaged structures (tests/disc/hostileDiscs.h): a folder that loops, a
  # folder record past the end, sizes past the end and an 8 GB multi-extent file.
  "$maker" tree "$work/hostile" >"$work/hostile.wrudf"
  genisoimage -quiet -J -R -V HOSTILE -o "$work/hostile.iso" "$work/hostile"
  for case in iso-loop iso-folder-past-the-end iso-size-past-the-end iso-multi-extent-8gb; do
    "$maker" hostile "$case" "$work/hostile.iso" "$out/$case"
  done
fi

if want udfVolumeFuzz; then
  out=$(fresh udfVolumeFuzz)
  udf() {  # name media revision blocks [options...]
    local name=$1 media=$2 rev=$3 blocks=$4
    shift 4
    mkudffs -b 2048 --media-type="$media" --udfrev="$rev" --label="$name" "$@" "$work/$name.udf" "$blocks" >/dev/null
  }
  udf plain-201 hd 2.01 400            # extended file entries
  udf plain-102 hd 1.02 400 --noefe
  udf vat-150 cdr 1.50 400
  udf vat-201 cdr 2.01 400             # the VAT in an extended file entry
  udf metadata-250 bdr 2.50 800
  udf sparable-150 cdrw 1.50 2000
  # Files and folders on the rewritable one, added by wrudf (it talks to a terminal).
  cp "$work/sparable-150.udf" "$work/sparable-files.udf"
  (cd "$tree" && { sleep 1; for c in y "mkdir Docs" "cdc Docs" "cp Docs/a.txt a.txt" "mkdir Sub" "cdc Sub" \
      "cp Docs/Sub/numbers.txt numbers.txt" "cdc /" "cp README.TXT README.TXT" quit; do
      printf '%s\n' "$c"; sleep 0.3; done; } | script -qc "wrudf $work/sparable-files.udf" /dev/null >/dev/null)
  genisoimage -quiet -udf -V BRIDGE -o "$work/bridge.udf" "$tree"
  for name in plain-201 plain-102 vat-150 vat-201 metadata-250 sparable-150 sparable-files bridge; do
    "$maker" sparse "$work/$name.udf" "$out/$name"
  done
  # Damaged structures (tests/disc/hostileDiscs.h) on a CD-RW volume of wrudf.
  [ -f "$work/hostile.wrudf" ] || "$maker" tree "$work/hostile" >"$work/hostile.wrudf"
  udf hostile cdrw 1.50 3000
  (cd "$work/hostile" && wrudf "$work/hostile.udf" <"$work/hostile.wrudf" >/dev/null)
  for case in udf-loop udf-folder-past-the-end udf-size-2^63 udf-size-all-ones; do
    "$maker" hostile "$case" "$work/hostile.udf" "$out/${case/^/}"
  done
fi

if want shortImageFuzz; then
  out=$(fresh shortImageFuzz)
  [ -f "$work/joliet.iso" ] || genisoimage -quiet -J -R -V TREE -o "$work/joliet.iso" "$tree"
  [ -f "$work/bridge.udf" ] || genisoimage -quiet -udf -V BRIDGE -o "$work/bridge.udf" "$tree"
  "$probe" "$work/joliet.iso" save-image "$work/joliet.cdi"
  "$probe" "$work/bridge.udf" save-image "$work/bridge.cdi"
  for name in joliet bridge; do
    cp "$work/$name.cdi" "$out/$name.cdi"
    "$maker" chunks "$work/$name.cdi" "$out/$name-chunks"
  done
fi

if want driveAnswerFuzz; then
  out=$(fresh driveAnswerFuzz)
  [ -f "$work/joliet.iso" ] || genisoimage -quiet -J -R -V TREE -o "$work/joliet.iso" "$tree"
  "$maker" answers "$work/joliet.iso" "$out"
fi

if want discModelFuzz; then
  out=$(fresh discModelFuzz)
  [ -f "$work/joliet.iso" ] || genisoimage -quiet -J -R -V TREE -o "$work/joliet.iso" "$tree"
  # The path tables of both trees in both byte orders, led by the mode byte
  # (bit 0: big-endian).
  python3 - "$work/joliet.iso" "$out" <<'PY'
import struct, sys
iso = open(sys.argv[1], 'rb').read()
for sector, tree in ((16, 'primary'), (17, 'joliet')):
    d = iso[sector * 2048:(sector + 1) * 2048]
    size = struct.unpack_from('<I', d, 132)[0]
    for mode, at, fmt in ((0, 140, '<I'), (1, 148, '>I')):
        where = struct.unpack_from(fmt, d, at)[0] * 2048
        open(f'{sys.argv[2]}/{tree}-{"m" if mode else "l"}-table', 'wb').write(bytes([mode]) + iso[where:where + size])
PY
fi

if want lostListFuzz; then
  out=$(fresh lostListFuzz)
  [ -f "$work/joliet.iso" ] || genisoimage -quiet -J -R -V TREE -o "$work/joliet.iso" "$tree"
  # The objects of discprobe's listing as a lost-object list: six lines each,
  # CR LF, folders numbered -1, -2, ... and files 0, 1, ...
  "$probe" "$work/joliet.iso" list | python3 -c '
import sys
folders, files = [], []
for line in sys.stdin:
    path, size, when = line.rstrip("\n").split("\t")
    (folders if path.endswith("/") else files).append((path.rstrip("/").split("/")[-1], int(size), when))
def packed(when):
    y, mo, d, h, mi, s = map(int, when.replace("-", " ").replace(":", " ").split())
    return ((((y - 1900) * 12 + mo - 1) * 31 + d - 1) * 24 + h) * 3600 + mi * 60 + s
lines = []
for i, (name, size, when) in enumerate(folders):
    lines += [str(-1 - i), name, str((40 + i) << 8), "0", str(packed(when)), "File Folder"]
for i, (name, size, when) in enumerate(files):
    lines += [str(i), name, str((60 + i) << 8), str(size), str(packed(when)), "Text Document"]
sys.stdout.buffer.write("".join(l + "\r\n" for l in lines).encode())
' >"$out/joliet.lst"
fi

if want cueSheetFuzz; then
  out=$(fresh cueSheetFuzz)
  # Sheets and manifests over the track files the target lays beside them.
  cat >"$out/two-sessions.cue" <<'CUE'
CATALOG 0012345678905
FILE "disc.bin" BINARY
  TRACK 01 MODE1/2352
    INDEX 01 00:00:00
  TRACK 02 AUDIO
    FLAGS DCP PRE
    INDEX 00 00:00:10
    INDEX 01 00:00:12
REM SESSION 02
FILE "disc.iso" BINARY
  TRACK 03 MODE1/2048
    INDEX 01 00:00:00
CUE
  cat >"$out/mode2-pregap.cue" <<'CUE'
FILE "disc.bin" BINARY
  TRACK 01 MODE2/2352
    INDEX 01 00:00:00
  TRACK 02 AUDIO
    PREGAP 00:02:00
    INDEX 01 00:00:12
CUE
  printf 'FILE "disc.iso" BINARY\r\n  TRACK 01 MODE1/2048\r\n    INDEX 01 00:00:00\r\n' >"$out/iso.cue"
  cat >"$out/faults.vtdrive" <<'MANIFEST'
# a damaged disc in an older drive that goes away
disc disc.cue
model mmc1
sense 3-5 3/11/00
remove-after 20
profile 000A
appendable
MANIFEST
  printf 'blank\nmodel standard\n' >"$out/blank.vtdrive"
  printf 'disc disc.iso\nvanish-after 7\ntoc-omits-last-session\n' >"$out/vanish.vtdrive"
fi

if want identFuzz; then
  # Whole files of Debian's tools, beside the 64-byte heads written by hand
  # that the folder already holds.
  out="$seeds/identFuzz"
  mkdir -p "$out" "$work/id"
  cd "$work/id"
  cp "$tree/Docs/Sub/numbers.txt" "$tree/README.TXT" .
  zip -q -X "$out/tools.zip" numbers.txt README.TXT
  gzip -9 -n -c numbers.txt >"$out/tools.gz"
  gcab -c "$out/tools.cab" numbers.txt README.TXT
  7z a -bd -bso0 "$out/tools.7z" numbers.txt >/dev/null
  arj a "$out/tools.arj" numbers.txt >/dev/null
  for kind in png gif jpg bmp tif ico pcx; do convert -size 12x8 gradient:red-blue "$out/tools.$kind"; done
  sox -n -r 8000 -c 1 -b 16 tone.wav synth 0.05 sine 440
  cp tone.wav "$out/tools.wav"
  sox tone.wav "$out/tools.aiff"
  sox tone.wav "$out/tools.au"
  lame --silent -b 32 tone.wav "$out/tools.mp3"
  oggenc -Q tone.wav -o "$out/tools.ogg"
  # Windows programs of both widths, one with a version resource.
  printf '.globl start\nstart:\n  ret\n' >start.s
  cat >version.rc <<'RC'
1 VERSIONINFO
FILEVERSION 1,2,3,4
FILETYPE 1
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904E4"
    BEGIN
      VALUE "OriginalFilename", "tool.exe"
      VALUE "InternalName", "tool"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1252
  END
END
RC
  x86_64-w64-mingw32-as start.s -o start64.o
  x86_64-w64-mingw32-windres --preprocessor=cpp version.rc -o version64.o
  x86_64-w64-mingw32-ld -e start --subsystem console start64.o version64.o -o "$out/tools64.exe"
  i686-w64-mingw32-as start.s -o start32.o
  i686-w64-mingw32-ld -e start --subsystem windows start32.o -o "$out/tools32.exe"
  printf '{\\rtf1\\ansi {\\b Seed} text.}\n' >"$out/tools.rtf"
  printf 'From: a@example.org\nTo: b@example.org\nSubject: seed\n\nBody.\n' >"$out/tools.eml"
  cd "$root"
fi

if want foundationFuzz; then
  # Beside the three seeds written by hand: a configuration file holding every
  # option, and packed sections of text and of audio.
  out="$seeds/foundationFuzz"
  "$maker" config "$out/options.cfg"
  "$maker" section "$tree/Docs/Sub/numbers.txt" "$out/numbers.section"
  sox -n -r 8000 -c 1 -b 8 "$work/tone.wav" synth 0.1 sine 440
  "$maker" section "$work/tone.wav" "$out/tone.section"
fi

if want vornaFuzz; then
  "$maker" vorna "$(fresh vornaFuzz)"
fi
echo "Seeds made in $seeds"
