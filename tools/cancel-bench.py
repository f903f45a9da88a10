#!/usr/bin/env python3
"""How soon after Cancel each long run of the window stops.

The program runs on an X server of its own (Xvfb) with a window manager
(openbox) and emulated drives, and is driven with xdotool as a user drives
it: each run is started from the explorer with its keys, left to work until
it is well under way, and then stopped in one of five ways:

  click   a click on its dialog's Cancel (the Stop button of a search)
  escape  Escape on its dialog
  return  Return on its dialog, whose focused button is Cancel
  close   a click on the close button of the explorer's frame, as Alt+F4
          on the explorer asks: the run stops and the program ends
  term    SIGTERM to the program: the run stops and the program ends

For a Cancel it prints when the dialog went (a rescue's stays, as
"Finished", with its report: then when it said so), when the last file in
the destination last changed, and how many files took their names after the
key; for the close button and the signal, when the program ended and whether
it saved its settings. After every run each file left in the destination
must equal its source, and no temporary file may stay.

Runs:
  copy     Send To of a disc of 20,000 small files (0 to 8 KB) in 200 folders
  rescue   Rescue of the same disc
  extract  Extract To ISO Image File of a 4 GB data track
  audio    Send To of an audio disc of two 10-minute tracks (WAV)
  media    Test CD Media of a 40 GB disc (10,000 probes of its surface at the
           default Scan Ratio, as many as "More" makes of a 700 MB CD)
  scan     Scan UDF Disc of a 700 MB CD-RW volume (mkudffs)
  find     Find "*" over four drives, each with a disc of 100,000 files in
           2,000 folders

The goals: a Cancel has the dialog gone (or finished) and the destination
still within 1 s of the key, and no file begun after it; the close button and
the signal end the program within 2 s with its settings saved. Each run and
way is measured --rounds times; the worst is printed and judged. A run that
had ended before the key was given measures nothing: it is said and judged
a MISS. The discs are made once into build/bench/cancel/.

Usage: tools/cancel-bench.py [--runs copy,rescue,...] [--ways click,escape,...] [--rounds N] [--build DIR]
"""
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUNS = ["copy", "rescue", "extract", "audio", "media", "scan", "find"]
WAYS = ["click", "escape", "return", "close", "term"]
STOP_GOAL = 1.0
END_GOAL = 2.0


# ---- The discs ----

def made(path, make):
    """path, made by make(partial) once."""
    if os.path.exists(path):
        return path
    os.makedirs(os.path.dirname(path), exist_ok=True)
    partial = path + ".part"
    if os.path.isdir(partial):
        shutil.rmtree(partial)
    make(partial)
    os.replace(partial, path)
    return path


def small_files(cache):
    def make(src):
        rng = random.Random(3)
        for i in range(20000):
            folder = os.path.join(src, "folder %03d" % (i // 100))
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "file %05d.txt" % i), "wb") as f:
                f.write(rng.randbytes(rng.randint(0, 8 * 1024)))
    tree = made(os.path.join(cache, "small-tree"), make)
    iso = made(os.path.join(cache, "small.iso"), lambda out: subprocess.run(
        ["genisoimage", "-quiet", "-J", "-r", "-V", "SMALL", "-o", out, tree], check=True))
    return tree, iso


def many_files(cache):
    def make(src):
        for i in range(100000):
            folder = os.path.join(src, "folder %02d" % (i // 5000), "sub %02d" % (i // 50 % 100))
            os.makedirs(folder, exist_ok=True)
            open(os.path.join(folder, "f%06d" % i), "wb").close()
    tree = made(os.path.join(cache, "many-tree"), make)
    return made(os.path.join(cache, "many.iso"), lambda out: subprocess.run(
        ["genisoimage", "-quiet", "-J", "-r", "-V", "MANY", "-o", out, tree], check=True))


def long_disc(cache, name, sectors):
    """A DVD whose data track holds `sectors`: a small genisoimage volume
    whose primary descriptor claims them, which the image holds as a hole
    (the media test probes 20 of every 2,000 at its default ratio)."""

    def make(out):
        with tempfile.TemporaryDirectory(dir=cache) as src:
            with open(os.path.join(src, "a.txt"), "w") as f:
                f.write("long disc\n")
            subprocess.run(["genisoimage", "-quiet", "-V", "LONG", "-o", out, src], check=True)
        with open(out, "r+b") as f:
            f.seek(16 * 2048 + 80)
            f.write(sectors.to_bytes(4, "little") + sectors.to_bytes(4, "big"))
            f.truncate(sectors * 2048)
    made(os.path.join(cache, name + ".iso"), make)
    manifest = os.path.join(cache, name + ".vtdrive")
    with open(manifest, "w") as f:
        f.write("disc %s.iso\nprofile 0010\n" % name)
    return manifest


def audio_disc(cache):
    def make(out):
        os.makedirs(out)
        raw = os.path.join(out, "audio.bin")
        subprocess.run(["sox", "-r", "44100", "-c", "2", "-n", "-b", "16", "-e", "signed-integer", "-L", "-t", "raw",
                        raw, "synth", "1200", "pinknoise"], check=True)
        with open(os.path.join(out, "audio.cue"), "w") as f:
            f.write('FILE "audio.bin" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n'
                    '  TRACK 02 AUDIO\n    INDEX 01 10:00:00\n')
    return os.path.join(made(os.path.join(cache, "audio"), make), "audio.cue")


def udf_disc(cache):
    return made(os.path.join(cache, "udf.img"), lambda out: subprocess.run(
        ["mkudffs", "-b", "2048", "--media-type=cdrw", out, "350000"], check=True, stdout=subprocess.DEVNULL))


# ---- The desktop ----

class Desktop:
    """Xvfb with openbox."""

    def __init__(self):
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten",
                                      "tcp", "-noreset"], pass_fds=[write], stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            byte = os.read(read, 1)
            if not byte:
                sys.exit("Xvfb did not start")
            number += byte
        os.close(read)
        self.display = ":" + number.decode().strip()
        self.openbox = subprocess.Popen(["openbox"], env=self.env(), stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        if not self.until(lambda: b"window id" in self.tool("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"), 30):
            sys.exit("openbox did not start")

    def env(self, extra=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("QT_", "VANTOREL_", "WAYLAND"))}
        env["DISPLAY"] = self.display
        env.update(extra or {})
        return env

    def tool(self, *argv):
        return subprocess.run(argv, env=self.env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout

    @staticmethod
    def until(condition, seconds, step=0.005):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if condition():
                return True
            time.sleep(step)
        return condition()

    def geometry(self, window):
        g = {}
        for line in self.tool("xwininfo", "-id", window).decode().splitlines():
            for key, label in (("x", "Absolute upper-left X:"), ("y", "Absolute upper-left Y:"),
                               ("w", "Width:"), ("h", "Height:")):
                if label in line:
                    g[key] = int(line.split(":")[1])
        extents = self.tool("xprop", "-id", window, "_NET_FRAME_EXTENTS").decode()
        g["frame"] = [int(v) for v in extents.split("=")[1].split(",")] if "=" in extents else [0, 0, 0, 0]
        return g

    def click(self, x, y):
        self.tool("xdotool", "mousemove", str(x), str(y), "click", "1")

    def keys(self, window, *keys):
        self.tool("xdotool", "windowactivate", "--sync", window)
        for key in keys:
            self.tool("xdotool", "key", "--clearmodifiers", key)

    def close(self):
        for proc in (self.openbox, self.xvfb):
            proc.terminate()
            proc.wait()


class Program:
    def __init__(self, desktop, build, work, drives, open_path=None):
        self.desktop = desktop
        self.home = os.path.join(work, "home")
        os.makedirs(os.path.join(self.home, "runtime"), mode=0o700)
        extra = {"QT_QPA_PLATFORM": "xcb", "VANTOREL_HOME": self.home, "VANTOREL_EMULATED_DRIVES": drives,
                 "XDG_RUNTIME_DIR": os.path.join(self.home, "runtime")}
        if open_path:
            extra["VANTOREL_OPEN_PATH"] = open_path
        self.proc = subprocess.Popen([os.path.join(build, "vantorel")], env=desktop.env(extra),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def windows(self):
        return self.desktop.tool("xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid)).decode().split()

    def named(self, test, kind=None):
        """A visible window whose name passes test (and whose first window
        type is kind: NORMAL, DIALOG)."""
        for window in self.windows():
            name = self.desktop.tool("xdotool", "getwindowname", window).decode().rstrip("\n")
            if not test(name):
                continue
            types = self.desktop.tool("xprop", "-id", window, "_NET_WM_WINDOW_TYPE").decode()
            if kind is None or ("= _NET_WM_WINDOW_TYPE_" + kind) in types:
                return window
        return None

    def wait(self, test, seconds=60, kind=None):
        found = []
        self.desktop.until(lambda: found.append(self.named(test, kind)) or found[-1], seconds, 0.05)
        return found[-1] if found else None

    def end(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


# ---- One run ----

def is_temporary(name):
    stem, _, ext = name.rpartition(".")
    return (ext == "tmp" and stem.isdigit()) or (name.startswith("TMP") and name.endswith(".TMP"))


def files_below(folder):
    out = {}
    for top, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(top, name)
            out[os.path.relpath(path, folder)] = os.lstat(path)
    return out


class Run:
    """Starts one kind of run in a fresh program and stops it one way."""

    def __init__(self, kind, discs, desktop, build, work):
        self.kind, self.discs, self.desktop, self.build, self.work = kind, discs, desktop, build, work
        self.out = os.path.join(work, "out")
        os.makedirs(self.out)

    def start(self):
        d = self.discs
        if self.kind in ("copy", "rescue", "audio"):
            drive, path = (d["audio"], "D:\\") if self.kind == "audio" else (d["small"][1], "D:\\")
        elif self.kind == "find":
            drive, path = ";".join([d["many"]] * 4), None
        elif self.kind == "scan":
            drive, path = d["udf"], None
        else:
            drive, path = d[self.kind], None
        self.program = Program(self.desktop, self.build, self.work, drive, path)
        p = self.program
        if self.kind == "scan":
            # A UDF disc is read whole at the start, after a notice.
            notice = p.wait(lambda n: n == "Vantorel", kind="DIALOG")
            self.desktop.keys(notice, "Return")
        explorer = p.wait(lambda n: n in ("D:\\", "Vantorel"), kind="NORMAL")
        if not explorer:
            sys.exit("%s: no explorer window" % self.kind)
        self.explorer = explorer
        keys = {"copy": ["ctrl+a", "ctrl+s"], "audio": ["ctrl+a", "ctrl+s"], "rescue": ["ctrl+a", "F9"],
                "extract": ["ctrl+e"], "media": ["ctrl+t"], "scan": ["ctrl+u"], "find": ["F3"]}[self.kind]
        self.desktop.keys(explorer, *keys)
        if self.kind in ("copy", "audio", "rescue", "extract"):
            chooser = p.wait(lambda n: n == "Folder Selection")
            g = self.desktop.geometry(chooser)
            self.desktop.click(g["x"] + g["w"] // 2, g["y"] + g["h"] - 56)
            self.desktop.tool("xdotool", "type", "--delay", "5", self.out + "/")
            self.desktop.keys(chooser, "Return")
        caption = {"copy": "Copying...", "rescue": "CD Data Rescue", "extract": "Copying data track...",
                   "audio": "Extracting audio...", "media": "Testing Data CD Surface (D:)",
                   "scan": "Scanning UDF partition on disc", "find": "Find"}[self.kind]
        if self.kind == "find":
            # The mask has the keys; Return starts the search, whose Go
            # button shows Stop while it runs.
            search = p.wait(lambda n: n.startswith("Search in: "))
            self.desktop.until(lambda: self.desktop.geometry(search).get("w", 0) > 0, 30)
            self.dialog = search
            idle = self.go_glyph()
            self.desktop.tool("xdotool", "type", "--delay", "5", "*")
            self.desktop.keys(search, "Return")
            if not self.desktop.until(lambda: self.go_glyph() != idle, 30, 0.01):
                sys.exit("find: the search did not start")
            self.idle_glyph = idle
        else:
            self.dialog = p.wait(lambda n: n.startswith(caption))
        if not self.dialog:
            sys.exit("%s: no dialog" % self.kind)
        self.caption = caption
        self.under_way()

    def go_button(self):
        """The centre of the search window's Go/Stop button, at the right of
        its top."""
        g = self.desktop.geometry(self.dialog)
        return g.get("x", 0) + g.get("w", 0) - 43, g.get("y", 0) + 90

    def go_glyph(self):
        """The pixels of the Go/Stop button's glyph."""
        x, y = self.go_button()
        return self.desktop.tool("import", "-window", "root", "-crop", "24x24+%d+%d" % (x - 12, y - 12), "rgb:-")

    def under_way(self):
        """Waits until the run is well under way."""
        if self.kind in ("copy", "rescue"):
            # Files are read in the disc's order, folder after folder: a fifth
            # of them are there.
            mark = os.path.join(self.out, "folder 039", "file 03999.txt")
            self.desktop.until(lambda: os.path.exists(mark), 120, 0.002)
        elif self.kind == "audio":
            # Half of the first track is written.
            self.desktop.until(lambda: sum(s.st_size for s in files_below(self.out).values()) >= 50 << 20, 120, 0.02)
        elif self.kind == "find":
            # The search takes some seconds.
            time.sleep(0.5)
        else:
            # The image of zeros is written as a hole until its end: no size to watch.
            time.sleep(1.0)

    def running(self):
        """Whether the run still goes: its dialog is there (a rescue's not
        yet finished, a search's button still Stop)."""
        if self.kind == "find":
            return self.go_glyph() != self.idle_glyph
        if self.kind == "rescue":
            return not self.desktop.tool("xdotool", "getwindowname", self.dialog).decode().rstrip().endswith("- Finished")
        return self.dialog in self.program.windows()

    def stop(self, way):
        """Stops the run; the measures of the stop, in seconds from the moment
        the key, the click or the signal was given (the start of the one
        xdotool call that gives it: the pointer is moved and the window
        activated before)."""
        p, d = self.program, self.desktop
        if way == "click":
            g = d.geometry(self.dialog)
            if self.kind == "find":
                d.tool("xdotool", "mousemove", *map(str, self.go_button()))
            else:
                # Cancel is the dialog's last button but for the rescue's,
                # which has Details and Help after it (buttons of some 87
                # pixels, 7 apart, at the usual font).
                right = 58 + (2 * 94 if self.kind == "rescue" else 0)
                d.tool("xdotool", "mousemove", str(g["x"] + g["w"] - right), str(g["y"] + g["h"] - 29))
            give = ["xdotool", "click", "1"]
            if self.kind == "find":
                # The pointer leaves the button, whose look it changes.
                give += ["mousemove", str(g["x"] + 20), str(g["y"] + g["h"] - 20)]
        elif way in ("escape", "return"):
            d.tool("xdotool", "windowactivate", "--sync", self.dialog)
            give = ["xdotool", "key", "--clearmodifiers", "Escape" if way == "escape" else "Return"]
        elif way == "close":
            g = d.geometry(self.explorer)
            top = g["frame"][2]
            d.tool("xdotool", "mousemove", str(g["x"] + g["w"] + g["frame"][1] - top // 2), str(g["y"] - top // 2))
            give = ["xdotool", "click", "1"]
        if not self.running():
            p.end()
            return {"way": way, "ended before": True}
        wall, t0 = time.time(), time.monotonic()
        if way == "term":
            p.proc.send_signal(signal.SIGTERM)
        else:
            d.tool(*give)
        result = {"way": way}
        if way in ("close", "term"):
            try:
                p.proc.wait(30)
                result["end"] = time.monotonic() - t0
            except subprocess.TimeoutExpired:
                result["end"] = None
            config = os.path.join(p.home, "VANTOREL.CFG")
            result["saved"] = os.path.exists(config) and os.stat(config).st_mtime >= wall
        else:
            def stopped():
                if self.kind == "find":
                    # Escape closes the window once the search stopped.
                    return self.dialog not in p.windows() or self.go_glyph() == self.idle_glyph
                if self.kind == "rescue":
                    return d.tool("xdotool", "getwindowname", self.dialog).decode().rstrip().endswith("- Finished")
                return self.dialog not in p.windows()
            result["gone"] = time.monotonic() - t0 if d.until(stopped, 60) else None
        after = files_below(self.out)
        changes = [s.st_ctime for s in after.values()]
        result["last"] = max(changes) - wall if changes else None
        result["new"] = sum(1 for s in after.values() if s.st_ctime > wall)
        result["wrong"] = self.check(after)
        p.end()
        return result

    def check(self, after):
        """What is left that is not a whole file of the disc."""
        wrong = [name for name in after if is_temporary(os.path.basename(name))]
        if self.kind in ("copy", "rescue"):
            tree = self.discs["small"][0]
            for name in after:
                with open(os.path.join(self.out, name), "rb") as a, open(os.path.join(tree, name), "rb") as b:
                    if a.read() != b.read():
                        wrong.append(name)
        if self.kind == "audio":
            # A track is its samples, after the WAV header.
            track = 600 * 44100 * 4
            with open(os.path.join(os.path.dirname(self.discs["audio"]), "audio.bin"), "rb") as f:
                samples = [f.read(track), f.read(track)]
            for name in after:
                if is_temporary(name):
                    continue
                number = int(name[5:7]) if name.startswith("Track") else 0
                with open(os.path.join(self.out, name), "rb") as f:
                    data = f.read()
                if number not in (1, 2) or len(data) < track or data[-track:] != samples[number - 1]:
                    wrong.append(name)
        return wrong


def seconds(value):
    return "-" if value is None else "%6.2f s" % value


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", default=",".join(RUNS))
    parser.add_argument("--ways", default=",".join(WAYS))
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    args = parser.parse_args()
    runs, ways = args.runs.split(","), args.ways.split(",")
    for name in runs:
        if name not in RUNS:
            sys.exit("unknown run %s (%s)" % (name, ", ".join(RUNS)))
    for name in ways:
        if name not in WAYS:
            sys.exit("unknown way %s (%s)" % (name, ", ".join(WAYS)))
    for tool in ("Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "genisoimage", "sox", "mkudffs"):
        if not shutil.which(tool):
            sys.exit("%s is missing: run scripts/install-deps.sh test" % tool)
    build = os.path.abspath(args.build)
    if not os.path.exists(os.path.join(build, "vantorel")):
        sys.exit("build vantorel first (./test.sh)")
    cache = os.path.join(build, "bench", "cancel")
    os.makedirs(cache, exist_ok=True)
    discs = {}
    if {"copy", "rescue"} & set(runs):
        discs["small"] = small_files(cache)
    if "extract" in runs:
        discs["extract"] = long_disc(cache, "long", 2000000)
    if "media" in runs:
        discs["media"] = long_disc(cache, "huge", 20000000)
    if "audio" in runs:
        discs["audio"] = audio_disc(cache)
    if "scan" in runs:
        discs["udf"] = udf_disc(cache)
    if "find" in runs:
        discs["many"] = many_files(cache)
    print("load average %.2f %.2f %.2f" % os.getloadavg())
    desktop = Desktop()
    ok = True
    try:
        print("%-8s %-7s %9s %9s %9s %7s  %s" % ("run", "way", "stopped", "ended", "last", "files", "goal"))
        for kind in runs:
            for way in ways:
                worst = None
                for _ in range(args.rounds):
                    with tempfile.TemporaryDirectory(prefix="vt-cancel-") as work:
                        run = Run(kind, discs, desktop, build, work)
                        run.start()
                        r = run.stop(way)
                    if r.get("ended before"):
                        worst = r
                        break
                    key = r.get("end", r.get("gone"))
                    if worst is None or key is None or (worst.get("end", worst.get("gone")) or 0) < key:
                        worst = r
                r = worst
                if r.get("ended before"):
                    ok = False
                    print("%-8s %-7s the run had ended before the key: nothing measured  MISS" % (kind, way))
                    continue
                if way in ("close", "term"):
                    met = r["end"] is not None and r["end"] <= END_GOAL and r["saved"] and not r["wrong"]
                else:
                    met = (r["gone"] is not None and r["gone"] <= STOP_GOAL and not r["wrong"] and
                           (r["last"] is None or r["last"] <= STOP_GOAL))
                ok = ok and met
                print("%-8s %-7s %9s %9s %9s %7d  %s%s" % (
                    kind, way, seconds(r.get("gone")), seconds(r.get("end")), seconds(r["last"]), r["new"],
                    "met" if met else "MISS", "" if way not in ("close", "term") or r["saved"] else " (settings not saved)"))
                if r["wrong"]:
                    print("         left that is not whole: %s" % ", ".join(sorted(r["wrong"])[:5]))
    finally:
        desktop.close()
    print("goal (a Cancel stops within %.0f s; the close button and SIGTERM end the program within %.0f s, "
          "settings saved): %s" % (STOP_GOAL, END_GOAL, "met" if ok else "MISS"))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
