#!/usr/bin/env bash
# Installs the Debian packages the project needs, skipping those already
# present. Usage: scripts/install-deps.sh [--list] [build|test|fuzz]
#   --list: prints the packages of that set, one a line, and installs nothing
#   build: what building and running the program needs (./run.sh), with the
#          tools that make its sample discs
#   test:  that, plus GoogleTest and the tools the tests make discs with and
#          compare against
#   fuzz:  that of build, plus GoogleTest and what tools/fuzz.sh builds the
#          fuzz targets with
set -euo pipefail

build_pkgs=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev libxcb1-dev zlib1g-dev libudev-dev libmp3lame-dev libvorbis-dev libsoxr-dev
  libfontconfig-dev  # the font configuration loaded while Qt opens the display
  genisoimage sox udftools  # the sample discs of run.sh
  desktop-file-utils  # the install's desktop database: file managers offer the program for disc images
)
# The test programs are built only where GoogleTest is installed.
gtest_pkgs=(
  libgtest-dev libgmock-dev googletest libbenchmark-dev
)
test_pkgs=(
  "${gtest_pkgs[@]}"
  xvfb xorriso libcdio-utils p7zip-full lhasa python3-pycdlib time
  zip gzip gcab arj imagemagick lame file python3-olefile mpg123 vorbis-tools
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  xdotool
  man-db groff-base  # the manual pages are rendered with man -l
  openbox x11-utils  # a desktop's window manager, and xprop and xwininfo to ask it
  linux-perf  # profiling the start-up and the benchmarks
  valgrind  # instruction counts of one start (callgrind), where the time of a start goes
  dbus-daemon  # a session bus for the start-up benchmark's X series, as a desktop session has
  adduser  # the README's command that joins the cdrom group (checked, not run)
  fusefat dosfstools  # a FAT stick as a destination, mounted through FUSE
  ntfs-3g exfat-fuse exfatprogs  # NTFS (windows_names) and exFAT destinations, which refuse names as Windows does
  passwd util-linux python3  # two real users (useradd, runuser) and what the other one plants (flock, a socket)
  strace  # what reaches the disk before a run says it is done
  # Real drives: QEMU's CD drives (ATAPI, virtio-scsi) behind Debian's kernel,
  # booted with an initramfs of busybox and the build's programs
  qemu-system-x86 linux-image-amd64 busybox-static cpio
  locales  # the dates and names the windows show under the locales of test_locales
)
# Locales the window tests show dates and sizes under (built with localedef
# where missing; a test whose locale is not there skips itself with a word).
test_locales=(de_DE.UTF-8 fr_FR.UTF-8 ru_RU.UTF-8 en_US.ISO-8859-1)

# clang with libFuzzer and the sanitizer run-times (tools/fuzz.sh).
fuzz_pkgs=(
  "${gtest_pkgs[@]}"
  clang libclang-rt-14-dev
)

list=false
if [ "${1:-}" = "--list" ]; then
  list=true
  shift
fi
pkgs=("${build_pkgs[@]}")
if [ "${1:-build}" = "test" ]; then
  pkgs+=("${test_pkgs[@]}")
elif [ "${1:-build}" = "fuzz" ]; then
  pkgs+=("${fuzz_pkgs[@]}")
fi
if $list; then
  printf '%s\n' "${pkgs[@]}"
  exit 0
fi

# One question to the package database for the whole set: a run with
# nothing to install starts at once.
declare -A installed=()
while IFS=$'\t' read -r name status; do
  [ "$status" = "install ok installed" ] && installed["$name"]=1
done < <(dpkg-query -W -f='${Package}\t${Status}\n' "${pkgs[@]}" 2>/dev/null || true)
missing=()
for p in "${pkgs[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
# The test locales that are not built yet ("de_DE.utf8" as locale -a names them).
missing_locales=()
if [ "${1:-build}" = "test" ]; then
  known=$(locale -a 2>/dev/null || true)
  for l in "${test_locales[@]}"; do
    charset=${l#*.}
    charset=${charset,,}
    grep -qx "${l%%.*}.${charset//-/}" <<<"$known" || missing_locales+=("$l")
  done
fi
[ ${#missing[@]} -eq 0 ] && [ ${#missing_locales[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "These are missing and neither root nor sudo is available: ${missing[*]} ${missing_locales[*]}" >&2
  exit 1
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # An install cut off before it ended leaves packages half configured, and
  # apt-get then refuses every install until dpkg has finished them.
  if [ -n "$(dpkg --audit 2>/dev/null)" ]; then
    "${as_root[@]}" dpkg --configure -a
  fi
  "${as_root[@]}" apt-get update -q
  "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
for l in "${missing_locales[@]}"; do
  echo "Building the locale $l"
  "${as_root[@]}" localedef -i "${l%%.*}" -f "${l#*.}" "$l"
done
