#!/usr/bin/env bash
# Makes the initramfs of the real-drives rig: a guest of Debian's kernel that
# loads the modules of its CD drives (PIIX IDE/ATAPI, AHCI, virtio-scsi, the
# sr and sg drivers), of its disks (virtio-blk) and of the file systems it
# reads and writes as the oracle of the program's (udf, isofs), waits for its
# drives and runs a script with the build's discprobe and the libraries it
# loads.
#
#   make-guest-initramfs.sh BUILD_DIR MODULES_DIR GUEST_SCRIPT OUT.cpio [DATA_DIR]
#
# BUILD_DIR: the build folder (discprobe, libident.so, libvorna.so);
# MODULES_DIR: /lib/modules/VERSION of the kernel the guest boots;
# GUEST_SCRIPT: run as /guest.sh once the drives are there (busybox sh);
# DATA_DIR: files the script uses, at /data in the guest.
# the guest writes what the host reads to /dev/ttyS1.
# The kernel command line may say vt.drives=N: how many sr nodes to wait for.
set -euo pipefail
build=$1 modules=$2 script=$3 out=$4 data=${5:-}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,dev,proc,sys,tmp,vt,lib/modules}

cp /bin/busybox "$root/bin/busybox"
# The programs and every library they load, at the paths the loader looks at.
for f in discprobe libident.so libvorna.so; do cp "$build/$f" "$root/vt/"; done
for lib in $(ldd "$build/discprobe" "$build/libident.so" "$build/libvorna.so" |
             awk '/=> \//{print $3} /^\s*\/lib/{print $1}' | sort -u); do
  mkdir -p "$root$(dirname "$lib")"
  cp -L "$lib" "$root$lib"
done
mkdir -p "$root/lib64"
cp -L /lib64/ld-linux-x86-64.so.2 "$root/lib64/"

# The drivers of the drives and what they need, in the order modules.dep
# gives (each module after those it depends on).
order=()
declare -A seen=()
add() {
  local rel=$1 dep
  [ -n "${seen[$rel]:-}" ] && return
  seen[$rel]=1
  for dep in $(grep -E "^$rel:" "$modules/modules.dep" | cut -d: -f2); do add "$dep"; done
  order+=("$rel")
}
for m in scsi_mod cdrom sr_mod sg libata ata_piix ahci virtio virtio_pci virtio_scsi virtio_blk udf isofs; do
  rel=$(grep -oE "^[^:]*/$m\.ko(\.xz|\.zst)?:" "$modules/modules.dep" | tr -d :)
  [ -n "$rel" ] || { echo "no module $m in $modules" >&2; exit 1; }
  add "$rel"
done
for rel in "${order[@]}"; do
  cp "$modules/$rel" "$root/lib/modules/"
  echo "/lib/modules/$(basename "$rel")" >>"$root/modules.order"
done

cp "$script" "$root/guest.sh"
if [ -n "$data" ]; then cp -r "$data" "$root/data"; fi
cat >"$root/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
while read -r m; do insmod "$m"; done </modules.order
want=$(sed -n 's/.*vt\.drives=\([0-9]*\).*/\1/p' /proc/cmdline)
for i in $(seq 300); do
  [ "$(ls /dev/sr* 2>/dev/null | wc -l)" -ge "${want:-1}" ] && break
  sleep 0.1
done
cd /tmp
sh /guest.sh
sync
poweroff -f
INIT
chmod +x "$root/init" "$root/guest.sh"
(cd "$root" && find . | cpio -o -H newc --quiet) >"$out"
