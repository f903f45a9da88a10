#!/usr/bin/env bash
# Installs what is missing, builds, and starts Vantorel. On a machine without
# an optical drive, and unless VANTOREL_EMULATED_DRIVES names discs already,
# it starts with a sample disc (made from files of this repository) in an
# emulated drive, so there is something to browse.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh build
scripts/build.sh
build_dir="${VANTOREL_BUILD:-build}"
if ! compgen -G "/dev/sr*" >/dev/null && [ -z "${VANTOREL_EMULATED_DRIVES:-}" ]; then
  sample="$build_dir/samples/sample.iso"
  mkdir -p "$(dirname "$sample")"
  genisoimage -quiet -J -r -V VANTOREL_SAMPLE -o "$sample" -graft-points \
    README.md=README.md Samples/=samples/disc/ Source/shell/=shell/ Source/disc/=disc/ \
    Source/foundation/=foundation/
  export VANTOREL_EMULATED_DRIVES="$PWD/$sample;"
  echo "No optical drive found: starting with a sample disc in D: and an empty drive E:."
fi
exec "$build_dir/vantorel" "$@"
