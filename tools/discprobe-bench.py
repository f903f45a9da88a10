#!/usr/bin/env python3
"""Times discprobe against 7z and cp on discs made by genisoimage and mkudffs.

    tools/discprobe-bench.py copy [--full] [--mb N] [--files N] [--runs N] [--before DISCPROBE]
    tools/discprobe-bench.py small [--files N] [--runs N] [--before DISCPROBE]
    tools/discprobe-bench.py dvd [--big-mb N] [--files N] [--runs N] [--before DISCPROBE]
    tools/discprobe-bench.py many [--files N] [--runs N]
    tools/discprobe-bench.py one [--files N] [--runs N]
    tools/discprobe-bench.py deep [--folders N] [--runs N] [--before DISCPROBE]
    tools/discprobe-bench.py memory [--files N...] [--runs N] [--before DISCPROBE]
    tools/discprobe-bench.py audio [--minutes N] [--runs N] [--before DISCPROBE]
    tools/discprobe-bench.py ogg [--minutes N] [--kbps N] [--runs N] [--before DISCPROBE]
    tools/discprobe-bench.py rescue [--full] [--mb N] [--files N] [--runs N]
    tools/discprobe-bench.py extract [--mb N] [--files N] [--runs N]
    tools/discprobe-bench.py scan [--mastered] [--mb N] [--files N] [--runs N]

copy: copies the whole tree of one Joliet disc with `discprobe DISC copy`
      (through the emulated drive) and with `7z x` (also followed by
      `sync -f`, as the copy ends once its files are on the disk), side by
      side, and lists it with both; the goal is a copy no slower than
      `7z x` and its sync. --before DISCPROBE times another build in the
      same rounds. The default disc holds 200 MB in 3000 files; --full makes
      it a 700 MB disc. `cp -r` of the tree the disc was made from, followed
      by `sync -f`, is timed beside them.
small: the copy of a disc of 20,000 small files (0 to 8 KB, 105 MB) in 200
      folders against `cp -r` of the tree it was made from and `7z x`, each
      followed by `sync -f`; the goal is a copy no slower than `cp -r` and
      its sync (median). --before DISCPROBE times another build in the same
      rounds.
dvd:  a DVD-size disc (3.8 GB: three files of 1,200 MB and 6,000 of 0 to
      64 KB in 60 folders) copied with `discprobe copy`, against `cp -r` of
      the tree it was made from and `7z x`, each followed by `sync -f`; the
      goals are a copy no slower than either (median). The disc, its tree
      and the copies lie in build/bench, on the disk (never a tmpfs: the
      copies would then need no writeback). The load average before and
      after the rounds is printed. --before DISCPROBE times another build
      in the same rounds.
many: a disc of 100,000 small and empty files in nested folders, listed with
      `discprobe DISC list`, saved with `discprobe DISC save-image` and listed
      with `7z l`.
deep: a tree of 5,000 folders to depth 7 (three in each folder above the
      last level), two files of 0 to 8 KB in each and eight at the top
      (10,008 files), copied against `cp -r` of the tree + `sync -f`; the
      goal is a copy no slower (median). Then `strace -c -f` counts the
      system calls of each on it and on the disc of `small`, in all and
      per file. --before DISCPROBE times and counts another build beside.
memory: discs of tiny files (0 to 63 bytes, folders of 1,000; --files gives
      the counts, 10,000, 100,000 and 300,000 by default) copied, listed and
      extracted by `7z x`, each's peak memory and the bytes a file adds from
      one count to the next; the goals are at most 30 MB for 100,000 files
      and at most 32 bytes a file from the first count to the last beyond
      what the disc's list adds (the volume's listings, which the copy
      reads its files from).
one:  a disc of 300,000 small and empty files in one folder, listed with
      `discprobe DISC list` and `7z l`; the goals are a list no slower than
      7z's (median) in at most 1.5 times its peak memory.
audio: the audio track of a BIN/CUE image of 20 minutes (sox's pink noise)
      to a WAV file with `discprobe DISC audio`, by the default method
      (every block read twice) and by burst copying, against `cp` of the
      BIN; the goals are burst within 1.5 and the default within 2.5 times
      cp's median time. --before DISCPROBE times another build in the same
      rounds.
ogg:  the same image's audio track (3 minutes unless --minutes says otherwise)
      to Ogg Vorbis through build/libvorb_enc.so (`discprobe DISC audio`
      with the Ogg Vorbis encoder at the Options' bit rate --kbps: 128, 160,
      192, 256 or 350) against `oggenc -b` at the same bit rate reading the
      BIN, followed by `sync -f` of its output (the extraction ends with its
      file on the disk); the goal is at most 1.2 times oggenc's median time.
      --before DISCPROBE times another build (with its own libvorb_enc.so
      beside it) in the same rounds.
rescue: rescues the whole tree of the copy disc (`discprobe DISC rescue`)
      and copies it (`discprobe DISC copy`); the goal is a rescue at least
      0.9 times as fast as the copy.
extract: the data track of the copy disc (700 MB unless --mb says otherwise)
      to an ISO image (`discprobe DISC extract-iso`) against `cp` of the
      image file, and `dd bs=256K` of it (a read and a write of every block in
      one thread); the goal is an extraction at least 0.9 times as fast as
      cp. --before DISCPROBE times another build in the same rounds.
scan: a packet-written CD-RW volume of 700 MB (mkudffs, 600 MB of files
      written by wrudf, a third deleted again); build/tools/lostScanBench
      times the lost-object scan (identifying what it finds) against a plain
      sequential read of the same sectors through the emulated drive; the goal
      is a scan at least 0.9 times as fast as the read. --mastered scans a
      genisoimage UDF volume instead whose folders were wiped: every file is
      lost, and its entry lies apart from its data.

Each command runs --runs times, alternating with the others (each round
starts with another one); the best and the median wall time and the largest
peak memory (/usr/bin/time -v "Maximum resident set size") are printed, then
whether the goals hold: discprobe no slower than 7z (for copy: than 7z x and
its sync, in the best and in the median run), and below 100 MB of memory
for the disc of many
files; for rescue, extract and scan the ratio of the speeds (the other
command's median time over ours) is printed and must reach 0.9. The exit
status is 1 when a goal does not hold. Discs are built once and kept in
build/bench/.
"""
import argparse
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build")
PROBE = os.path.join(BUILD, "discprobe")
CACHE = os.path.join(BUILD, "bench")
TIME = "/usr/bin/time"
MEMORY_LIMIT_MB = 100


# CPU seconds (user and system) of every run, by command: on a shared
# machine they vary less than the wall time.
CPU = {}


def run(argv):
    """Wall seconds and peak resident megabytes of one run of argv (its CPU
    seconds go to CPU)."""
    with tempfile.NamedTemporaryFile(prefix="vt-time-", mode="r") as report:
        start = time.monotonic()
        proc = subprocess.run([TIME, "-v", "-o", report.name, *argv], stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
        seconds = time.monotonic() - start
        if proc.returncode != 0:
            sys.exit(f"{argv[0]} failed ({proc.returncode}): {proc.stderr.decode(errors='replace')}")
        text = report.read()
        found = re.search(r"Maximum resident set size \(kbytes\): (\d+)", text)
        cpu = sum(float(m) for m in re.findall(r"(?:User|System) time \(seconds\): ([0-9.]+)", text))
    CPU.setdefault(tuple(argv), []).append(cpu)
    return seconds, int(found.group(1)) / 1024 if found else 0.0


def build_disc(name, make_tree, options=("-J", "-joliet-long"), finish=None):
    """The ISO image `name` in the cache, made from the tree make_tree fills
    (and changed by finish, which gets the image's path)."""
    iso = os.path.join(CACHE, name)
    if os.path.exists(iso):
        return iso
    os.makedirs(CACHE, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="vt-bench-src-", dir=CACHE) as src:
        make_tree(src)
        partial = iso + ".part"
        subprocess.run(["genisoimage", "-quiet", *options, "-o", partial, src], check=True)
        if finish:
            finish(partial)
        os.replace(partial, iso)
    return iso


def source_tree(name, make_tree):
    """The tree make_tree fills, kept in the cache as `name`, for `cp -r`
    (the disc made from the same make_tree holds the same files)."""
    tree = os.path.join(CACHE, name)
    if os.path.isdir(tree):
        return tree
    os.makedirs(CACHE, exist_ok=True)
    partial = tree + ".part"
    shutil.rmtree(partial, ignore_errors=True)
    os.makedirs(partial)
    make_tree(partial)
    os.replace(partial, tree)
    return tree


def then_sync(argv, out):
    """argv followed by `sync -f` of out, as one command."""
    return ["sh", "-c", '"$@" >/dev/null && sync -f "$0"', out, *argv]


def lost_tree(megabytes, files):
    """As copy_tree, every third file a picture's start that the identifier knows."""
    def make(src):
        rng = random.Random(2)
        per_file = megabytes * 1024 * 1024 // files
        for i in range(files):
            folder = os.path.join(src, f"folder {i % 40:02d}")
            os.makedirs(folder, exist_ok=True)
            data = rng.randbytes(rng.randint(1, 2 * per_file))
            if i % 3 == 0:
                data = b"GIF89a" + bytes(294) + data
            with open(os.path.join(folder, f"file {i:05d}.bin"), "wb") as f:
                f.write(data)
    return make


def wipe_folders(path):
    """Zeroes every block that holds UDF file identifiers (tag 257): no folder
    lists anything any more, and every file is lost."""
    with open(path, "r+b") as f:
        image = bytearray(f.read())
        for at in range(257 * 2048, len(image), 2048):
            if image[at] == 1 and image[at + 1] == 1:
                image[at:at + 2048] = bytes(2048)
        f.seek(0)
        f.write(image)


def copy_tree(megabytes, files):
    def make(src):
        rng = random.Random(1)
        per_file = megabytes * 1024 * 1024 // files
        for i in range(files):
            folder = os.path.join(src, f"folder {i % 40:02d}", f"sub {i % 7}")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, f"file {i:05d}.bin"), "wb") as f:
                f.write(rng.randbytes(rng.randint(0, 2 * per_file)))
    return make


def small_files(src, rng, files, most, suffix):
    """`files` files of 0 to `most` bytes drawn from rng, in folders of 100."""
    for i in range(files):
        folder = os.path.join(src, f"folder {i // 100:03d}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"file {i:05d}.{suffix}"), "wb") as f:
            f.write(rng.randbytes(rng.randint(0, most)))


def small_tree(files):
    """files of 0 to 8 KB in folders of 100."""
    return lambda src: small_files(src, random.Random(3), files, 8 * 1024, "txt")


def many_tree(files):
    def make(src):
        for i in range(files):
            folder = os.path.join(src, f"folder {i // 1000:03d}", f"sub {i // 100 % 10}")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, f"file number {i:06d}.txt"), "wb") as f:
                if i % 10 == 0:
                    f.write(b"x" * (i % 300))
    return make


def measure(commands, runs, prepare=None):
    """{name: (seconds list, peak MB)} over `runs` alternating rounds. Each
    round starts with the next command, so that none always runs first (when
    the disc's pages were pushed out of the cache meanwhile, the first run of a
    round reads them from the disk again)."""
    results = {name: ([], 0.0) for name, _ in commands}
    for round_number in range(runs):
        shift = round_number % len(commands)
        for name, argv in commands[shift:] + commands[:shift]:
            if prepare:
                prepare(name)
            seconds, peak = run(argv)
            times, top = results[name]
            times.append(seconds)
            results[name] = (times, max(top, peak))
            CPU.setdefault(name, []).append(CPU[tuple(argv)][-1])
    return results


def report(results):
    print(f"{'command':<22}{'best s':>9}{'median s':>10}{'peak MB':>10}{'CPU s':>9}")
    for name, (times, peak) in results.items():
        cpu = statistics.median(CPU.get(name, [0.0]))
        print(f"{name:<22}{min(times):>9.3f}{statistics.median(times):>10.3f}{peak:>10.1f}{cpu:>9.3f}")


def verdict(label, holds):
    print(f"{'ok  ' if holds else 'MISS'} {label}")
    return holds


def measure_copy(iso, tree, args, extra=lambda work: []):
    """{name: (seconds list, peak MB)} of `discprobe copy` of iso (and of
    args.before's, when given) against `7z x` of iso and `cp -r` of tree, the
    disc's source, each followed by `sync -f` of its output: the copy ends
    once its files are on the disk (one syncfs), the others leave them in
    the page cache, as a user who then pulls the stick must wait for. extra
    gives more commands, writing into the folder it gets."""
    with tempfile.TemporaryDirectory(prefix="vt-bench-") as work:
        probe_out = os.path.join(work, "probe")
        sevenzip_out = os.path.join(work, "sevenzip")
        cp_out = os.path.join(work, "cp")

        def prepare(name):
            for path in (probe_out, sevenzip_out, cp_out):
                shutil.rmtree(path, ignore_errors=True)
            os.makedirs(probe_out)

        commands = [("discprobe copy", [PROBE, iso, "copy", probe_out]),
                    ("cp -r + sync -f", then_sync(["cp", "-r", tree, cp_out], cp_out)),
                    ("7z x + sync -f", then_sync(["7z", "x", "-y", f"-o{sevenzip_out}", iso], sevenzip_out)),
                    *extra(sevenzip_out)]
        if args.before:
            commands.append(("discprobe copy before", [args.before, iso, "copy", probe_out]))
        return measure(commands, args.runs, prepare)


def bench_copy(args):
    megabytes = args.mb or (700 if args.full else 200)
    iso = build_disc(f"copy-{megabytes}mb-{args.files}.iso", copy_tree(megabytes, args.files))
    tree = source_tree(f"copy-{megabytes}mb-{args.files}.tree", copy_tree(megabytes, args.files))
    results = measure_copy(iso, tree, args, lambda sevenzip_out: [
        ("7z x", ["7z", "x", "-y", f"-o{sevenzip_out}", iso]),
        ("discprobe list", [PROBE, iso, "list"]),
        ("7z l", ["7z", "l", iso])])
    print(f"{os.path.getsize(iso) // (1024 * 1024)} MB disc, {args.files} files, {args.runs} runs")
    report(results)
    best = {name: min(times) for name, (times, _) in results.items()}
    median = {name: statistics.median(times) for name, (times, _) in results.items()}
    # The copy's files are on the disk when it ends; 7z's are once a sync
    # has followed it.
    ok = verdict("copy no slower than 7z x + sync -f (best)", best["discprobe copy"] <= best["7z x + sync -f"])
    ok &= verdict("copy no slower than 7z x + sync -f (median)",
                  median["discprobe copy"] <= median["7z x + sync -f"])
    print(f"ratio\t{median['discprobe copy'] / median['cp -r + sync -f']:.2f} (discprobe copy against "
          f"cp -r + sync -f, median times)")
    return ok


def no_slower_than_cp(label, results, args):
    """Prints the copy's ratio to cp -r + sync -f (and the build before's)
    and whether the copy was no slower (median times)."""
    median = {name: statistics.median(times) for name, (times, _) in results.items()}
    ratio = median["discprobe copy"] / median["cp -r + sync -f"]
    print(f"ratio\t{ratio:.2f} (discprobe copy against cp -r + sync -f, median times; goal: at most 1.00)")
    if args.before:
        print(f"ratio\t{median['discprobe copy before'] / median['cp -r + sync -f']:.2f} (the build before)")
    return verdict(f"{label} no slower than cp -r + sync -f (median)", ratio <= 1.0)


def bench_small(args):
    iso = build_disc(f"small-{args.files}.iso", small_tree(args.files))
    tree = source_tree(f"small-{args.files}.tree", small_tree(args.files))
    results = measure_copy(iso, tree, args)
    print(f"{os.path.getsize(iso) // (1024 * 1024)} MB disc, {args.files} files, {args.runs} runs")
    report(results)
    return no_slower_than_cp("copy", results, args)


def dvd_tree(big_megabytes, files):
    """Three files of big_megabytes and `files` of 0 to 64 KB in folders of 100."""
    def make(src):
        rng = random.Random(5)
        films = os.path.join(src, "films")
        os.makedirs(films)
        for i in range(3):
            with open(os.path.join(films, f"film {i}.bin"), "wb") as f:
                for _ in range(big_megabytes // 16):
                    f.write(rng.randbytes(16 << 20))
                f.write(rng.randbytes((big_megabytes % 16) << 20))
        small_files(src, rng, files, 64 * 1024, "bin")
    return make


def bench_dvd(args):
    name = f"dvd-{args.big_mb}mb-{args.files}"
    tree = source_tree(f"{name}.tree", dvd_tree(args.big_mb, args.files))
    # The disc is made from links to the tree's files: the same bytes, not
    # made twice.
    iso = build_disc(f"{name}.iso", lambda src: subprocess.run(["cp", "-al", f"{tree}/.", src], check=True))
    # The copies go beside the disc, on the disk: a tmpfs /tmp would spare
    # them the writeback that their sync waits for.
    tempfile.tempdir = CACHE
    load = os.getloadavg()
    results = measure_copy(iso, tree, args)
    print(f"{os.path.getsize(iso) // (1024 * 1024)} MB disc, 3 files of {args.big_mb} MB and {args.files} small "
          f"ones, {args.runs} runs, load average {load[0]:.1f} before and {os.getloadavg()[0]:.1f} after")
    report(results)
    median = {name: statistics.median(times) for name, (times, _) in results.items()}
    ok = True
    for theirs in ("7z x + sync -f", "cp -r + sync -f"):
        ratio = median["discprobe copy"] / median[theirs]
        line = f"ratio\t{ratio:.2f} (discprobe copy against {theirs}, median times; goal: at most 1.00)"
        if args.before:
            line += f"; the build before {median['discprobe copy before'] / median[theirs]:.2f}"
        print(line)
        ok &= verdict(f"copy no slower than {theirs} (median)", ratio <= 1.0)
    return ok


def speed_ratio(ours, theirs, results, goal=0.9):
    """Prints how fast `ours` runs against `theirs` (median times) and whether the goal holds."""
    median = {name: statistics.median(times) for name, (times, _) in results.items()}
    ratio = median[theirs] / median[ours]
    print(f"ratio\t{ratio:.2f} ({ours} against {theirs}; goal: at least {goal:.2f})")
    return verdict(f"{ours} at least {goal} times as fast as {theirs}", ratio >= goal)


def bench_rescue(args):
    megabytes = args.mb or (700 if args.full else 200)
    iso = build_disc(f"copy-{megabytes}mb-{args.files}.iso", copy_tree(megabytes, args.files))
    with tempfile.TemporaryDirectory(prefix="vt-bench-") as work:
        outs = {"discprobe rescue": os.path.join(work, "rescue"), "discprobe copy": os.path.join(work, "copy")}

        def prepare(name):
            for path in outs.values():
                shutil.rmtree(path, ignore_errors=True)
            os.makedirs(outs[name])

        results = measure([("discprobe rescue", [PROBE, iso, "rescue", outs["discprobe rescue"]]),
                           ("discprobe copy", [PROBE, iso, "copy", outs["discprobe copy"]])], args.runs, prepare)
    print(f"{os.path.getsize(iso) // (1024 * 1024)} MB disc, {args.files} files, {args.runs} runs")
    report(results)
    return speed_ratio("discprobe rescue", "discprobe copy", results)


def bench_extract(args):
    megabytes = args.mb or 700
    iso = build_disc(f"copy-{megabytes}mb-{args.files}.iso", copy_tree(megabytes, args.files))
    with tempfile.TemporaryDirectory(prefix="vt-bench-") as work:
        out = os.path.join(work, "out")

        def prepare(_):
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)

        commands = [("discprobe extract-iso", [PROBE, iso, "extract-iso", out]),
                    ("cp", ["cp", iso, os.path.join(out, "copy.iso")]),
                    ("cp + sync -f", then_sync(["cp", iso, os.path.join(out, "copy.iso")], out)),
                    ("dd bs=256K", ["dd", f"if={iso}", f"of={os.path.join(out, 'copy.iso')}", "bs=256K",
                                    "status=none"])]
        if args.before:
            commands.append(("extract-iso before", [args.before, iso, "extract-iso", out]))
        results = measure(commands, args.runs, prepare)
    print(f"{os.path.getsize(iso) // (1024 * 1024)} MB image, {args.runs} runs")
    report(results)
    median = {name: statistics.median(times) for name, (times, _) in results.items()}
    # The extraction ends with its image on the disk, as cp does once its
    # sync has followed it.
    print(f"ratio\t{median['discprobe extract-iso'] / median['cp + sync -f']:.2f} of the time of cp + sync -f")
    return speed_ratio("discprobe extract-iso", "cp", results)


def packet_written_volume(name, megabytes, files):
    """A CD-RW volume of mkudffs (sparable, packets of 32 blocks) of about
    700 MB, filled by wrudf with `megabytes` of files in 40 folders, a third of
    them deleted again: their entries stay in front of their data as packet
    writing left them."""
    image = os.path.join(CACHE, name)
    if os.path.exists(image):
        return image
    os.makedirs(CACHE, exist_ok=True)
    partial = image + ".part"
    with tempfile.TemporaryDirectory(prefix="vt-bench-src-", dir=CACHE) as src:
        lost_tree(megabytes, files)(src)
        subprocess.run(["mkudffs", "-b", "2048", "--media-type=cdrw", "--udfrev=2.01", "--noefe", "--label=LOST",
                        partial, "359845"], check=True, stdout=subprocess.DEVNULL)
        # Everything is written before anything is deleted, so no entry of a
        # deleted file is written over.
        written, deleted = ["y"], []
        for folder in sorted(os.listdir(src)):
            names = sorted(os.listdir(os.path.join(src, folder)))
            folder = folder.replace(" ", "_")
            written += [f"mkdir {folder}", f"cdc {folder}"]
            written += [f"cp {folder}/{n.replace(' ', '_')} {n.replace(' ', '_')}" for n in names]
            written.append("cdc ..")
            deleted += [f"cdc {folder}"] + [f"rm {n.replace(' ', '_')}" for n in names[::3]] + ["cdc .."]
        script = written + deleted + ["quit"]
        # wrudf takes no blanks in names.
        for folder in os.listdir(src):
            for n in os.listdir(os.path.join(src, folder)):
                os.rename(os.path.join(src, folder, n), os.path.join(src, folder, n.replace(" ", "_")))
            os.rename(os.path.join(src, folder), os.path.join(src, folder.replace(" ", "_")))
        subprocess.run(["wrudf", partial], input="\n".join(script) + "\n", text=True, cwd=src, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.replace(partial, image)
    return image


def bench_scan(args):
    megabytes = args.mb or 600
    if args.mastered:
        image = build_disc(f"lost-{megabytes}mb-{args.files}.iso", lost_tree(megabytes, args.files), ("-udf",),
                           wipe_folders)
    else:
        image = packet_written_volume(f"lost-cdrw-{megabytes}mb-{args.files}.img", megabytes, args.files)
    bench = os.path.join(BUILD, "tools", "lostScanBench")
    if not os.path.exists(bench):
        sys.exit("build lostScanBench first (./test.sh)")
    proc = subprocess.run([bench, image, str(args.runs)])
    return proc.returncode == 0


def deep_tree(folders=5000, depth=7):
    """`folders` folders down to `depth` levels (three in each folder down to
    the level above the last, the rest shared out over the last level), two
    files of 0 to 8 KB in each and eight in the top: 10,008 files by default."""
    def make(src):
        rng = random.Random(5)
        level, made = [src], 0
        for d in range(1, depth + 1):
            left = folders - made
            if d < depth:
                per = [min(3, left // len(level))] * len(level)
            else:
                per = [left // len(level) + (1 if i < left % len(level) else 0) for i in range(len(level))]
            below = []
            for parent, count in zip(level, per):
                for k in range(count):
                    folder = os.path.join(parent, f"level {d} folder {k}")
                    os.mkdir(folder)
                    below.append(folder)
            made += len(below)
            level = below
        top = [os.path.join(src, f"top file {i}.txt") for i in range(8)]
        inner = [os.path.join(root, f"file {i}.txt") for root, _, _ in os.walk(src) if root != src for i in range(2)]
        for path in top + inner:
            with open(path, "wb") as f:
                f.write(rng.randbytes(rng.randint(0, 8 * 1024)))
    return make


def syscalls(argv, out):
    """System calls of argv and every process it starts (strace -c -f), in
    all and of the kinds counted most: {name: calls}, with "total"."""
    with tempfile.NamedTemporaryFile(prefix="vt-strace-", mode="r") as summary:
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        subprocess.run(["strace", "-c", "-f", "-o", summary.name, *argv], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        counts = {}
        for line in summary.read().splitlines():
            fields = line.split()
            # "% time  seconds  usecs/call  calls  [errors]  syscall"
            if len(fields) >= 5 and fields[-1] != "syscall" and fields[0][0].isdigit():
                counts[fields[-1]] = int(fields[3])
        return counts


def print_syscalls(label, counts, files):
    top = sorted((c for c in counts.items() if c[0] != "total"), key=lambda c: -c[1])[:6]
    kinds = ", ".join(f"{name} {calls}" for name, calls in top)
    print(f"{label:<34}{counts.get('total', 0):>9}{counts.get('total', 0) / files:>9.2f}   {kinds}")


def bench_deep(args):
    """The deep tree against cp -r + sync -f, timed, then counted by strace
    beside the flat disc of 20,000 small files."""
    load = os.getloadavg()[0]
    # Deeper than ISO 9660 allows (-D): the Joliet tree holds every level.
    iso = build_disc(f"deep-{args.folders}.iso", deep_tree(args.folders), ("-J", "-joliet-long", "-D"))
    tree = source_tree(f"deep-{args.folders}.tree", deep_tree(args.folders))
    files = sum(len(names) for _, _, names in os.walk(tree))
    results = measure_copy(iso, tree, args)
    print(f"{os.path.getsize(iso) // (1024 * 1024)} MB disc, {args.folders} folders, {files} files, {args.runs} runs, "
          f"load {load:.1f} to {os.getloadavg()[0]:.1f}")
    report(results)
    ok = no_slower_than_cp("deep copy", results, args)
    flat_iso = build_disc("small-20000.iso", small_tree(20000))
    flat_tree = source_tree("small-20000.tree", small_tree(20000))
    print(f"{'system calls (strace -c -f)':<34}{'calls':>9}{'a file':>9}   most")
    with tempfile.TemporaryDirectory(prefix="vt-bench-") as work:
        out = os.path.join(work, "out")
        per_file = {}
        for label, disc, source, count in (("deep", iso, tree, files), ("flat", flat_iso, flat_tree, 20000)):
            probes = [("discprobe copy", PROBE)] + ([("discprobe copy before", args.before)] if args.before else [])
            for name, probe in probes:
                counts = syscalls([probe, disc, "copy", out], out)
                print_syscalls(f"{label}: {name}", counts, count)
                per_file[(label, name)] = counts.get("total", 0) / count
            print_syscalls(f"{label}: cp -r + sync -f", syscalls(then_sync(["cp", "-r", source, out + "/c"], out), out),
                           count)
    ok &= verdict("no more system calls a file on the deep tree than on the flat disc",
                  per_file[("deep", "discprobe copy")] <= per_file[("flat", "discprobe copy")])
    return ok


def tiny_tree(files):
    """files of 0 to 63 bytes in folders of 1,000."""
    def make(src):
        for i in range(files):
            folder = os.path.join(src, f"folder {i // 1000:04d}")
            if i % 1000 == 0:
                os.makedirs(folder)
            with open(os.path.join(folder, f"tiny file {i:07d}.txt"), "wb") as f:
                f.write(b"t" * (i % 64))
    return make


def bench_memory(args):
    """Peak memory of a copy of discs of tiny files, at several counts,
    against 7z x and the disc's list: what the copy keeps a file shows as the
    slope from one count to the next."""
    load = os.getloadavg()[0]
    counts = sorted(args.files)
    rows = []
    with tempfile.TemporaryDirectory(prefix="vt-bench-") as work:
        out = os.path.join(work, "out")

        def prepare(_):
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)

        for files in counts:
            iso = build_disc(f"tiny-{files}.iso", tiny_tree(files))
            commands = [("discprobe copy", [PROBE, iso, "copy", out]),
                        ("7z x", ["7z", "x", "-y", f"-o{out}", iso]),
                        ("discprobe list", [PROBE, iso, "list"])]
            if args.before:
                commands.append(("discprobe copy before", [args.before, iso, "copy", out]))
            results = measure(commands, args.runs, prepare)
            rows.append((files, {name: (statistics.median(times), peak) for name, (times, peak) in results.items()}))
    names = list(rows[0][1])
    print(f"tiny files (0 to 63 bytes, folders of 1,000), {args.runs} runs, load {load:.1f} to "
          f"{os.getloadavg()[0]:.1f}; peak MB (median s)")
    print(f"{'files':>9}" + "".join(f"{name:>24}" for name in names))
    for files, figures in rows:
        print(f"{files:>9}" + "".join(f"{figures[n][1]:>14.1f} ({figures[n][0]:>6.2f})" for n in names))
    for (a, fa), (b, fb) in zip(rows, rows[1:]):
        slopes = ", ".join(f"{n} {(fb[n][1] - fa[n][1]) * 1024 * 1024 / (b - a):.0f}" for n in names)
        print(f"bytes a file from {a} to {b}: {slopes}")
    ok = True
    if 100000 in counts:
        peak = dict(rows)[100000]["discprobe copy"][1]
        ok &= verdict(f"copy of 100,000 tiny files in at most 30 MB ({peak:.1f} MB)", peak <= 30)
    first, last = rows[0], rows[-1]

    def slope(name):
        return (last[1][name][1] - first[1][name][1]) * 1024 * 1024 / (last[0] - first[0])

    # The volume keeps each folder's listing once read, whatever reads it:
    # what the copy adds beyond that is its own.
    own = slope("discprobe copy") - slope("discprobe list")
    return verdict(f"memory of the copy flat beyond the disc's list ({own:.0f} bytes a file from {first[0]} to "
                   f"{last[0]}, {slope('discprobe copy'):.0f} in all; at most 32)", own <= 32) and ok


def one_folder_tree(files):
    """`files` files in one folder, named as many_tree names them."""
    def make(src):
        folder = os.path.join(src, "one folder")
        os.makedirs(folder)
        for i in range(files):
            with open(os.path.join(folder, f"file number {i:06d}.txt"), "wb") as f:
                if i % 10 == 0:
                    f.write(b"x" * (i % 300))
    return make


def bench_one(args):
    # ISO 9660 names of 31 characters (-l): 8.3 names cannot tell this many
    # files of one folder apart.
    iso = build_disc(f"one-{args.files}.iso", one_folder_tree(args.files), ("-J", "-joliet-long", "-l"))
    results = measure([("discprobe list", [PROBE, iso, "list"]),
                       ("7z l", ["7z", "l", iso])], args.runs)
    print(f"{os.path.getsize(iso) // (1024 * 1024)} MB disc, {args.files} files in one folder, {args.runs} runs")
    report(results)
    median = {name: statistics.median(times) for name, (times, _) in results.items()}
    ok = verdict("list no slower than 7z l (median)", median["discprobe list"] <= median["7z l"])
    peak, theirs = results["discprobe list"][1], results["7z l"][1]
    ok &= verdict(f"peak memory within 1.5 times that of 7z l ({peak:.1f} MB against {theirs:.1f} MB)",
                  peak <= 1.5 * theirs)
    return ok


def audio_image(minutes):
    """A BIN/CUE of one audio track of `minutes` minutes of sox's pink noise."""
    name = f"audio-{minutes}min"
    cue, bin_path = os.path.join(CACHE, name + ".cue"), os.path.join(CACHE, name + ".bin")
    if os.path.exists(cue):
        return cue, bin_path
    os.makedirs(CACHE, exist_ok=True)
    partial = bin_path + ".part"
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer", "-t", "raw", partial,
                    "synth", str(minutes * 60), "pinknoise", "vol", "0.5"], check=True)
    os.replace(partial, bin_path)
    with open(cue, "w") as f:
        f.write(f'FILE "{name}.bin" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n')
    return cue, bin_path


def bench_audio(args):
    cue, bin_path = audio_image(args.minutes)
    with tempfile.TemporaryDirectory(prefix="vt-bench-") as work:
        out = os.path.join(work, "out")

        def prepare(_):
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)

        method = "AeExtractionMethodCfgComboList"
        commands = [("discprobe audio", [PROBE, cue, "audio", out]),
                    ("discprobe audio burst", [PROBE, "--option", f"{method}=1", cue, "audio", out]),
                    ("cp", ["cp", bin_path, os.path.join(out, "copy.bin")]),
                    ("cp + sync -f", then_sync(["cp", bin_path, os.path.join(out, "copy.bin")], out))]
        if args.before:
            commands += [("audio before", [args.before, cue, "audio", out]),
                         ("audio burst before", [args.before, "--option", f"{method}=1", cue, "audio", out])]
        results = measure(commands, args.runs, prepare)
    print(f"{os.path.getsize(bin_path) // (1024 * 1024)} MB of audio ({args.minutes} minutes), {args.runs} runs")
    report(results)
    median = {name: statistics.median(times) for name, (times, _) in results.items()}
    ok = True
    for name, goal in (("discprobe audio burst", 1.5), ("discprobe audio", 2.5)):
        ratio = median[name] / median["cp"]
        cpu = statistics.median(CPU[name]) / statistics.median(CPU["cp"])
        print(f"ratio\t{ratio:.2f} ({name} against cp, median times; CPU time {cpu:.2f}; goal: at most {goal})")
        ok &= verdict(f"{name} within {goal} times cp", ratio <= goal)
        print(f"ratio\t{median[name] / median['cp + sync -f']:.2f} ({name} against cp + sync -f, median times)")
    return ok


VORBIS_KBPS = (128, 160, 192, 256, 350)  # the Ogg Vorbis Options' bit rates, by index


def bench_ogg(args):
    if args.kbps not in VORBIS_KBPS:
        sys.exit(f"--kbps must be one of {', '.join(map(str, VORBIS_KBPS))}, the Ogg Vorbis Options' bit rates")
    cue, bin_path = audio_image(args.minutes)
    with tempfile.TemporaryDirectory(prefix="vt-bench-") as work:
        out = os.path.join(work, "out")

        def prepare(_):
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)

        def probe(program):
            library = os.path.join(os.path.dirname(os.path.abspath(program)), "libvorb_enc.so")
            return [program, "--option", "AeEncoderCfgComboList=4", "--option", "AeFileExtensionCfgComboList=3",
                    "--option", f"vdOpenFileBox={library}",
                    "--option", f"vdBitRateCfgComboList={VORBIS_KBPS.index(args.kbps)}", cue, "audio", out]

        ogg = os.path.join(out, "oggenc.ogg")
        commands = [("discprobe ogg", probe(PROBE)),
                    ("oggenc + sync -f", ["sh", "-c", 'oggenc -Q -r -b "$1" -o "$2" "$3" && sync -f "$2"', "sh",
                                          str(args.kbps), ogg, bin_path])]
        if args.before:
            commands.append(("discprobe ogg before", probe(args.before)))
        results = measure(commands, args.runs, prepare)
    print(f"{args.minutes} minutes of audio to Ogg Vorbis at {args.kbps} kbps, {args.runs} runs")
    report(results)
    median = {name: statistics.median(times) for name, (times, _) in results.items()}
    ratio = median["discprobe ogg"] / median["oggenc + sync -f"]
    print(f"ratio\t{ratio:.2f} (discprobe ogg against oggenc -b {args.kbps} + sync -f, median times; goal: at most 1.2)")
    return verdict("Ogg Vorbis within 1.2 times oggenc -b", ratio <= 1.2)


def bench_many(args):
    iso = build_disc(f"many-{args.files}.iso", many_tree(args.files))
    with tempfile.TemporaryDirectory(prefix="vt-bench-") as work:
        image = os.path.join(work, "disc.cdi")
        results = measure([("discprobe list", [PROBE, iso, "list"]),
                           ("discprobe save-image", [PROBE, iso, "save-image", image]),
                           ("7z l", ["7z", "l", iso]),
                           ("discprobe CDI list", [PROBE, image, "list"])], args.runs)
    print(f"{os.path.getsize(iso) // (1024 * 1024)} MB disc, {args.files} files, {args.runs} runs")
    report(results)
    best = {name: min(times) for name, (times, _) in results.items()}
    peak = max(results["discprobe list"][1], results["discprobe save-image"][1])
    ok = verdict("list no slower than 7z l", best["discprobe list"] <= best["7z l"])
    ok &= verdict("save-image no slower than 7z l", best["discprobe save-image"] <= best["7z l"])
    ok &= verdict(f"peak memory below {MEMORY_LIMIT_MB} MB", peak < MEMORY_LIMIT_MB)
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="bench", required=True)
    copy = sub.add_parser("copy", help="copy a whole disc against 7z x")
    copy.add_argument("--full", action="store_true", help="a 700 MB disc")
    copy.add_argument("--mb", type=int, default=0, help="disc size in MB")
    copy.add_argument("--files", type=int, default=3000)
    copy.add_argument("--runs", type=int, default=11, help="rounds; the machine varies by about 10 %% from run to run")
    copy.add_argument("--before", metavar="DISCPROBE", help="another build of discprobe, timed in the same rounds")
    small = sub.add_parser("small", help="copy a disc of 20,000 small files against cp -r")
    small.add_argument("--files", type=int, default=20000)
    small.add_argument("--runs", type=int, default=11)
    small.add_argument("--before", metavar="DISCPROBE", help="another build of discprobe, timed in the same rounds")
    dvd = sub.add_parser("dvd", help="copy a DVD-size disc of three large files against 7z x and cp -r")
    dvd.add_argument("--big-mb", type=int, default=1200, help="size of each of the three large files in MB")
    dvd.add_argument("--files", type=int, default=6000)
    dvd.add_argument("--runs", type=int, default=7)
    dvd.add_argument("--before", metavar="DISCPROBE", help="another build of discprobe, timed in the same rounds")
    for name, text in (("rescue", "rescue a whole disc against its copy"),
                       ("extract", "the data track to an ISO image against cp"),
                       ("scan", "the lost-object scan of a UDF volume against a sequential read")):
        bench = sub.add_parser(name, help=text)
        if name == "rescue":
            bench.add_argument("--full", action="store_true", help="a 700 MB disc")
        if name == "scan":
            bench.add_argument("--mastered", action="store_true", help="a genisoimage volume with wiped folders")
        bench.add_argument("--mb", type=int, default=0, help="disc size in MB")
        bench.add_argument("--files", type=int, default=3000)
        bench.add_argument("--runs", type=int, default=11)
        if name == "extract":
            bench.add_argument("--before", metavar="DISCPROBE",
                               help="another build of discprobe, timed in the same rounds")
    many = sub.add_parser("many", help="list and short image of a disc of many files against 7z l")
    many.add_argument("--files", type=int, default=100000)
    many.add_argument("--runs", type=int, default=3)
    audio = sub.add_parser("audio", help="audio of a disc image (default and burst methods) against cp of it")
    audio.add_argument("--minutes", type=int, default=20)
    audio.add_argument("--runs", type=int, default=11)
    audio.add_argument("--before", metavar="DISCPROBE", help="another build of discprobe, timed in the same rounds")
    ogg = sub.add_parser("ogg", help="audio of a disc image to Ogg Vorbis against oggenc -b")
    ogg.add_argument("--minutes", type=int, default=3)
    ogg.add_argument("--kbps", type=int, default=128)
    ogg.add_argument("--runs", type=int, default=11)
    ogg.add_argument("--before", metavar="DISCPROBE", help="another build of discprobe, timed in the same rounds")
    deep = sub.add_parser("deep", help="copy a tree of 5,000 folders to depth 7 against cp -r, with system calls")
    deep.add_argument("--folders", type=int, default=5000)
    deep.add_argument("--runs", type=int, default=11)
    deep.add_argument("--before", help="another discprobe, timed and counted in the same rounds")
    memory = sub.add_parser("memory", help="peak memory of copies of 1,000 to 300,000 tiny files against 7z x")
    memory.add_argument("--files", type=int, nargs="+", default=[10000, 100000, 300000])
    memory.add_argument("--runs", type=int, default=1, help="peaks vary little; each run writes every file")
    memory.add_argument("--before", help="another discprobe, measured in the same rounds")
    one = sub.add_parser("one", help="list one folder of many files against 7z l")
    one.add_argument("--files", type=int, default=300000)
    one.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    for tool in ("genisoimage", "7z", "mkudffs", "wrudf", "sox", "oggenc", TIME):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: run scripts/install-deps.sh test")
    if not os.path.exists(PROBE):
        sys.exit("build discprobe first (./test.sh)")
    benches = {"copy": bench_copy, "small": bench_small, "dvd": bench_dvd, "many": bench_many, "one": bench_one,
               "rescue": bench_rescue, "extract": bench_extract, "scan": bench_scan, "audio": bench_audio,
               "ogg": bench_ogg, "deep": bench_deep, "memory": bench_memory}
    ok = benches[args.bench](args)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
