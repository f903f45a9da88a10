#!/usr/bin/env python3
"""Times discprobe on real drives: QEMU's ATAPI (PIIX IDE) and virtio-scsi CD
drives behind Debian's kernel, in the guest of the real-drives tests
(tests/support/make-guest-initramfs.sh). A disc of 200 files (about 21 MB)
is copied, listed and extracted as an ISO image on each drive, the commands
of a round taking turns in going first; the goal is a copy within 1.5x the
time of the extraction on the ATAPI drive and 1.2x on virtio-scsi (the same
bytes, read file by file against sector by sector).

  tools/realdrives-bench.py [--build DIR] [--before DISCPROBE] [--rounds N] [--icount]

--before times another discprobe (a build without a change, say) in the
same rounds. Times are the guest's clock as /proc/timer_list gives it, in
nanoseconds, read by the shell itself (/proc/uptime counts in steps of
10 ms, as much as the changes one looks for); the guest runs under TCG, so
only ratios taken in one boot compare. --icount
runs the guest with QEMU's -icount shift=3: its clock then counts the
instructions it ran (8 ns each) and waits only while a command is with the
drive, so a busy host moves the figures little (the wall clock scattered
by a third at load 10 and more). Ends with status 1 when a goal is missed.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile

GOALS = {"atapi": 1.5, "virtio": 1.2}


def make_disc(folder):
    tree = os.path.join(folder, "tree")
    rng = random.Random(64)
    total = 0
    for i in range(200):
        path = os.path.join(tree, "folder%02d" % (i // 20), "file%03d.bin" % i)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        size = rng.randint(40000, 170000)
        with open(path, "wb") as f:
            f.write(rng.randbytes(size))
        total += size
    iso = os.path.join(folder, "disc.iso")
    subprocess.run(["genisoimage", "-quiet", "-J", "-V", "BENCH", "-o", iso, tree], check=True)
    return iso, total


def guest_script(rounds, before):
    commands = ["extract", "copy", "list"] + (["before.copy", "before.extract"] if before else [])
    return r"""
exec 3>/dev/ttyS1
stty -F /dev/ttyS1 raw -echo
for d in /sys/block/sr*; do
  n=${d##*/}
  case "$(readlink -f $d/device)" in
    *virtio*) virtio=/dev/$n ;;
    */ata1/*) atapi=/dev/$n ;;
  esac
done
mkdir -p /tmp/d
# The clock in nanoseconds, from the third line of /proc/timer_list ("now at
# N nsecs"), without starting a process.
now() {
  { read -r t; read -r t; read -r t; } </proc/timer_list
  t=${t#now at }; t=${t%% *}
}
run() {
  kind=$1; cmd=$2; node=$3
  case $cmd in
    before.*) probe=/vt/discprobe-before; verb=${cmd#before.} ;;
    *) probe=/vt/discprobe; verb=$cmd ;;
  esac
  [ "$verb" = extract ] && verb=extract-iso
  [ "$verb" = list ] && set -- $node list || set -- $node $verb /tmp/d
  now; t0=$t
  $probe "$@" >/dev/null 2>/tmp/err
  st=$?
  now; t1=$t
  echo "@@time $kind $cmd $t0 $t1 $st" >&3
  rm -rf /tmp/d; mkdir -p /tmp/d
}
for r in $(seq %(rounds)d); do
  for kind in atapi virtio; do
    [ $kind = atapi ] && node=$atapi || node=$virtio
    set -- %(commands)s
    i=0
    while [ $i -lt $(( (r - 1) %% $# )) ]; do c=$1; shift; set -- "$@" $c; i=$((i + 1)); done
    for c in "$@"; do run $kind $c $node; done
  done
done
""" % {"rounds": rounds, "commands": " ".join(commands)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--before")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--icount", action="store_true")
    args = parser.parse_args()
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    boot = sorted(f for f in os.listdir("/boot") if f.startswith("vmlinuz-"))
    if not boot or not shutil.which("qemu-system-x86_64"):
        sys.exit("QEMU or a kernel in /boot is missing (scripts/install-deps.sh test installs them)")
    kernel = os.path.join("/boot", boot[-1])
    modules = "/lib/modules/" + boot[-1][len("vmlinuz-"):]
    with tempfile.TemporaryDirectory() as folder:
        iso, total = make_disc(folder)
        script = os.path.join(folder, "guest.sh")
        with open(script, "w") as f:
            f.write(guest_script(args.rounds, args.before))
        initrd = os.path.join(folder, "initrd")
        subprocess.run([os.path.join(source, "tests/support/make-guest-initramfs.sh"), args.build, modules, script,
                        initrd], check=True)
        if args.before:
            # A second archive after the first: the kernel unpacks both.
            extra = os.path.join(folder, "extra")
            os.makedirs(os.path.join(extra, "vt"))
            shutil.copy(args.before, os.path.join(extra, "vt", "discprobe-before"))
            archive = subprocess.run("find . | cpio -o -H newc --quiet", shell=True, cwd=extra, check=True,
                                     capture_output=True).stdout
            with open(initrd, "ab") as f:
                f.write(archive)
        out = os.path.join(folder, "serial1")
        load = open("/proc/loadavg").read().split()[:3]
        # With -icount the guest's clock advances by the instructions it runs.
        icount = ["-icount", "shift=3"] if args.icount else []
        subprocess.run(["qemu-system-x86_64", "-accel", "tcg", "-cpu", "max", "-m", "768", "-nographic",
                        "-nodefaults", "-no-reboot"] + icount + ["-kernel", kernel, "-initrd", initrd, "-append",
                        "console=ttyS0 quiet loglevel=3 panic=-1 vt.drives=2", "-serial", "null", "-chardev",
                        "file,id=out,path=" + out, "-serial", "chardev:out", "-net", "none",
                        "-drive", "if=none,id=cd0,media=cdrom,file=" + iso, "-device", "ide-cd,drive=cd0,bus=ide.0",
                        "-device", "virtio-scsi-pci,id=scsi", "-drive", "if=none,id=cd1,media=cdrom,file=" + iso,
                        "-device", "scsi-cd,drive=cd1,bus=scsi.0"], check=True, stdin=subprocess.DEVNULL,
                       timeout=3600)
        times = {}
        for line in open(out, errors="replace"):
            words = line.split()
            if len(words) == 6 and words[0] == "@@time":
                if words[5] != "0":
                    print("%s %s ended with status %s" % (words[1], words[2], words[5]))
                times.setdefault((words[1], words[2]), []).append((int(words[4]) - int(words[3])) / 1e9)
    print("disc: 200 files, %.1f MB; %d rounds; host load %s%s" %
          (total / 1e6, args.rounds, " ".join(load), "; guest clock counting instructions" if args.icount else ""))
    missed = False
    for kind in ("atapi", "virtio"):
        runs = {cmd: t for (k, cmd), t in times.items() if k == kind}
        medians = {cmd: statistics.median(t) for cmd, t in runs.items()}
        print("  %s: %s" % (kind, ", ".join("%s %.3f s (%.3f to %.3f)" % (c, m, min(runs[c]), max(runs[c]))
                                           for c, m in sorted(medians.items()))))
        if "copy" not in medians or "extract" not in medians:
            missed = True
            continue
        ratio = medians["copy"] / medians["extract"]
        held = ratio <= GOALS[kind]
        missed = missed or not held
        print("  %s: copy %.3fx the extraction (goal at most %.1fx): %s" %
              (kind, ratio, GOALS[kind], "held" if held else "MISS"))
        # Each round's copy against the same round's extraction, and how many
        # rounds held the goal by themselves.
        for prefix, label in (("", "this build"), ("before.", "the build before")):
            if prefix + "copy" not in runs:
                continue
            ratios = [c / e for c, e in zip(runs[prefix + "copy"], runs[prefix + "extract"])]
            print("  %s: %s: copy %.3fx its extraction; rounds %.3fx to %.3fx, %d of %d within %.1fx" %
                  (kind, label, medians[prefix + "copy"] / medians[prefix + "extract"], min(ratios), max(ratios),
                   sum(r <= GOALS[kind] for r in ratios), len(ratios), GOALS[kind]))
    sys.exit(1 if missed else 0)


if __name__ == "__main__":
    main()
