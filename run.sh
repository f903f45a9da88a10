#!/usr/bin/env bash
# Installs what is missing, builds the program (with its libraries and
# discprobe, no tests), and starts Vantorel.
#
#   ./run.sh [OPTION]... [/DEFAULT | /ASPI] [DISC IMAGE]...
#
# Disc images named (ISO images, cue sheets, drive manifests) go into
# emulated drives; names are read from the folder run.sh was started in, and
# so is the program started there. Without an optical drive, and unless an
# image is named or VANTOREL_EMULATED_DRIVES names some, it starts with three
# sample discs (made once into build/samples): a data CD, an audio CD and a
# UDF CD-RW with deleted files to find with Scan UDF Disc.
#
# /ASPI or /DEFAULT chooses the hardware access method; the choice is stored
# with the settings and holds for later runs until the other one is given
# (or chosen on the Browser page of the Preferences). The options
# (--list-drives, --help, ...) are the program's: vantorel --help.
#
# VANTOREL_JOBS sets how many compile jobs run at once (default: one a
# processor core); VANTOREL_BUILD the build folder (default build).
set -euo pipefail
caller="$PWD"

# The words for the program, the images among them made absolute against the
# caller's folder before this script changes folder.
args=()
images=0
answers=false  # --help or --version: the program answers, no samples
listing=false  # --list-drives: a method given holds for the listing only
method=
options_end=false
for arg in "$@"; do
  if ! $options_end && [ "$arg" = "--" ]; then
    options_end=true
  elif ! $options_end && [[ "$arg" == -?* ]]; then
    case "$arg" in
      -h | --help | --version) answers=true ;;
      --list-drives) listing=true ;;
    esac
  elif ! $options_end && [ $images -eq 0 ] &&
       [[ "$arg" == /[Aa][Ss][Pp][Ii] || "$arg" == /[Dd][Ee][Ff][Aa][Uu][Ll][Tt] ]]; then
    method="$arg"
  else
    images=$((images + 1))
    [ -n "$arg" ] && [ "${arg:0:1}" != / ] && arg="$caller/$arg"
  fi
  args+=("$arg")
done
# Said only where the program stores the method: not for a listing, nor
# when it only answers --help or --version.
if [ -n "$method" ] && ! $listing && ! $answers; then
  echo "The access method $method is stored with the settings: later runs use it too."
fi

cd "$(dirname "$0")"
build_dir="${VANTOREL_BUILD:-build}"
[ "${build_dir:0:1}" = / ] || build_dir="$PWD/$build_dir"
if [ ! -x "$build_dir/vantorel" ]; then
  echo "Building Vantorel: the first build compiles some 180 files, about 10 minutes of processor time" \
       "(some 5 minutes with 2 compile jobs on an idle machine, 3 with 4, under 2 with 8; more on a slower or busy one)."
  echo "VANTOREL_JOBS=N sets how many compile jobs run at once (now ${VANTOREL_JOBS:-$(nproc)};" \
       "default: one a processor core). Later builds redo only what changed."
fi
scripts/install-deps.sh build
scripts/build.sh --target program

if [ $images -eq 0 ] && ! $answers && ! compgen -G "/dev/sr*" >/dev/null && [ -z "${VANTOREL_EMULATED_DRIVES:-}" ]; then
  scripts/make-samples.sh "$build_dir/samples"
  args+=("$build_dir/samples/sample.iso" "$build_dir/samples/audio.cue" "$build_dir/samples/udf-lost.img")
  echo "No optical drive found: starting with three sample discs: D: a data CD, E: an audio CD" \
       "(Play, Send To as WAV, MP3 or Ogg), F: a UDF CD-RW with deleted files (Scan UDF Disc)."
fi
cd "$caller"
exec "$build_dir/vantorel" ${args[@]+"${args[@]}"}
