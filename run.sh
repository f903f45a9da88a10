#!/usr/bin/env bash
# Installs what is missing, builds the program (with its libraries and
# discprobe, no tests), and starts Vantorel.
#
#   ./run.sh [/DEFAULT | /ASPI] [DISC IMAGE...]
#
# Disc images named (ISO images, cue sheets, drive manifests) go into
# emulated drives. Without an optical drive, and unless an image is named or
# VANTOREL_EMULATED_DRIVES names some, it starts with three sample discs
# (made once into build/samples): a data CD, an audio CD and a UDF CD-RW
# with deleted files to find with Scan UDF Disc.
#
# /ASPI or /DEFAULT chooses the hardware access method; the choice is stored
# with the settings and holds for later runs until the other one is given
# (or chosen on the Browser page of the Preferences).
#
# VANTOREL_JOBS sets how many compile jobs run at once (default: one a
# processor core); VANTOREL_BUILD the build folder (default build).
set -euo pipefail
cd "$(dirname "$0")"
build_dir="${VANTOREL_BUILD:-build}"
if [ ! -x "$build_dir/vantorel" ]; then
  echo "Building Vantorel: the first build compiles some 180 files, about 10 minutes of processor time" \
       "(some 5 minutes with 2 compile jobs on an idle machine, 3 with 4, under 2 with 8; more on a slower or busy one)."
  echo "VANTOREL_JOBS=N sets how many compile jobs run at once (now ${VANTOREL_JOBS:-$(nproc)};" \
       "default: one a processor core). Later builds redo only what changed."
fi
scripts/install-deps.sh build
scripts/build.sh --target program

switch=()
case "${1:-}" in
  /[Aa][Ss][Pp][Ii] | /[Dd][Ee][Ff][Aa][Uu][Ll][Tt])
    switch=("$1")
    shift
    echo "The access method ${switch[0]} is stored with the settings: later runs use it too."
    ;;
esac
images=("$@")
if [ ${#images[@]} -eq 0 ] && ! compgen -G "/dev/sr*" >/dev/null && [ -z "${VANTOREL_EMULATED_DRIVES:-}" ]; then
  scripts/make-samples.sh "$build_dir/samples"
  images=("$build_dir/samples/sample.iso" "$build_dir/samples/audio.cue" "$build_dir/samples/udf-lost.img")
  echo "No optical drive found: starting with three sample discs: D: a data CD, E: an audio CD" \
       "(Play, Send To as WAV, MP3 or Ogg), F: a UDF CD-RW with deleted files (Scan UDF Disc)."
fi
exec "$build_dir/vantorel" "${switch[@]}" "${images[@]}"
