#!/usr/bin/env python3
"""Compares the identifier library with the file command over folders of files.

Usage: tools/ident-vs-file.py [--build BUILD] [--limit N] [--samples DIR] FOLDER...

Every regular file under the folders goes through `file -b` and through the
build's tools/identinfo (the library as the program loads it). A table maps
file's descriptions to the extensions the library may propose; each file is
then an agreement, a miss (file knows the type, the library does not), a
disagreement (both name a type and they differ, listed by the library's
reliability), or outside the table. --samples first fills DIR with files
made by Debian's tools (zip, gzip, gcab, arj, ImageMagick, sox, lame, the
MinGW-w64 binutils) and adds it to the folders.

Files that file calls UTF-8 text and the library refuses are tried again
with each non-ASCII character replaced by an ASCII letter: those accepted
then are listed as refused for their non-ASCII characters.
"""
import argparse
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile

TEXT = {"txt", "inf", "eml", "html", "xml", "xhtml", "qel", "rtf"}
DOCS = {"doc", "dot", "wiz", "xls", "xlt", "xla", "xlc", "xlw", "ppt", "pot", "ppa"}
# (pattern on file's description, extensions the library may propose)
TABLE = [
    (r"^(Zip archive|Java archive|OpenDocument|Microsoft (Word|Excel|PowerPoint|OOXML) 2007)", {"zip"}),
    (r"^gzip compressed", {"gz"}),
    (r"^Microsoft Cabinet", {"cab"}),
    (r"^ARJ archive", {"arj"}),
    (r"^RAR archive", {"rar"}),
    (r"^ACE archive", {"ace"}),
    (r"^GIF image", {"gif"}),
    (r"^PNG image", {"png"}),
    (r"^JPEG image", {"jpeg"}),
    (r"^TIFF image", {"tiff"}),
    (r"^PC bitmap", {"bmp"}),
    (r"^MS Windows icon", {"ico"}),
    (r"^Adobe Photoshop", {"psd"}),
    (r"^Windows metafile", {"wmf"}),
    (r"^Windows Enhanced Metafile", {"emf"}),
    (r"^RIFF .*WAVE audio", {"wav"}),
    (r"^RIFF .*AVI", {"avi"}),
    (r"(layer III|^Audio file with ID3)", {"mp3"}),
    (r"layer II,", {"mp2"}),
    (r"^Microsoft ASF", {"asf", "wma", "wmv"}),
    (r"^MPEG sequence", {"mpeg", "vob"}),
    (r"^Macromedia Flash", {"swf"}),
    (r"^PE32\+", set()),  # not a PE32 image: the library must not call it one
    (r"^PE32 executable.*\(DLL\)", {"dll", "ocx", "cpl", "acm", "ax", "drv", "tlb", "bpl", "dpl", "flt", "rll", "tsp", "xll", "api", "cnv", "wpc", "vwp", "sys"}),
    (r"^PE32 executable", {"exe", "scr", "sys", "dll", "cpl", "ocx", "fon"}),
    (r"^MS-DOS executable, NE", {"exe", "dll", "drv", "fon", "vxd", "scr", "cpl"}),
    (r"^MS-DOS executable, LE", {"vxd", "exe", "386"}),
    (r"^(MS-DOS executable|DOS executable)", {"exe", "com"}),
    (r"^PDF document", {"pdf"}),
    (r"^Rich Text Format", {"rtf"}),
    (r"^Composite Document File V2 Document.*(Installer|MSI)", set()),
    (r"^Composite Document File V2 Document.*Microsoft (Office )?(Word|Excel|PowerPoint)", DOCS),
    (r"^Composite Document File V2 Document", None),  # other compound files: no expectation
    (r"^MS Windows HtmlHelp", {"chm"}),
    (r"^MS Windows help", {"hlp"}),
    (r"^(SMTP mail|RFC 822 mail|news or mail|multipart/mixed)", {"eml", "txt"}),
    (r"^Windows setup INFormation", {"inf", "txt"}),
    (r"^(HTML document|XHTML document)", {"html", "xhtml", "txt"}),
    (r"^(XML|SVG Scalable)", {"xml", "xhtml", "txt"}),
    (r"text", TEXT),
]


def expected(description):
    for pattern, exts in TABLE:
        if re.search(pattern, description):
            return pattern, exts
    return None, None


def files_under(folders, limit):
    out = []
    for folder in folders:
        for root, dirs, names in os.walk(folder):
            dirs.sort()
            for n in sorted(names):
                p = os.path.join(root, n)
                if os.path.isfile(p) and not os.path.islink(p) and "\n" not in p and "\t" not in p:
                    out.append(p)
                    if len(out) >= limit:
                        return out
    return out


def run_list(argv, paths):
    with tempfile.NamedTemporaryFile("w", delete=False) as f:
        f.write("\n".join(paths) + "\n")
        name = f.name
    try:
        return subprocess.run(argv + [name], capture_output=True, text=True, errors="replace")
    finally:
        os.unlink(name)


def ascii_copy(path, folder):
    """The file with every well-formed non-ASCII UTF-8 character replaced by
    "a" (malformed bytes stay as they are), written into folder."""
    with open(path, "rb") as f:
        text = f.read().decode("utf-8", errors="surrogateescape")
    out = "".join("a" if 128 <= ord(c) and not 0xDC80 <= ord(c) <= 0xDCFF else c for c in text)
    copy = os.path.join(folder, "%d-%s" % (len(os.listdir(folder)), os.path.basename(path)))
    with open(copy, "wb") as f:
        f.write(out.encode("utf-8", errors="surrogateescape"))
    return copy


def refused_for_non_ascii(tool, seconds, candidates):
    """Of the refused UTF-8 texts, those the library accepts once their
    non-ASCII characters are ASCII letters."""
    if not candidates:
        return []
    with tempfile.TemporaryDirectory() as d:
        copies = {ascii_copy(p, d): p for p in candidates}
        r = run_list([tool, "-f"], list(copies))
        found = []
        for line in r.stdout.splitlines():
            f = line.split("\t")
            if len(f) >= 8 and f[1] == "1" and f[0] in copies:
                found.append((copies[f[0]], f[5]))
        return found


def make_samples(d):
    os.makedirs(d, exist_ok=True)

    def run(*argv):
        if shutil.which(argv[0]):
            subprocess.run(argv, cwd=d, capture_output=True)

    with open(os.path.join(d, "text.txt"), "w") as f:
        f.write("".join("line %d of a plain text\n" % i for i in range(200)))
    with open(os.path.join(d, "page.html"), "w") as f:
        f.write("<html><head><title>Sample page</title></head><body>" + "x " * 300 + "</body></html>\n")
    run("zip", "-q", "a.zip", "text.txt")
    run("gzip", "-k", "text.txt")
    run("gcab", "-c", "a.cab", "text.txt")
    run("arj", "a", "-y", "A.ARJ", "text.txt")
    for fmt in ("gif", "png", "jpg", "bmp", "tif", "ico", "psd"):
        run("convert", "-size", "64x48", "gradient:red-blue", "picture." + fmt)
    run("sox", "-n", "-r", "22050", "-c", "1", "sound.wav", "synth", "0.5", "sine", "440")
    run("lame", "--quiet", "sound.wav", "sound.mp3")
    with open(os.path.join(d, "a.s"), "w") as f:
        f.write(".text\n.globl start\nstart:\n  ret\n")
    for arch in ("i686", "x86_64"):
        run(arch + "-w64-mingw32-as", "-o", arch + ".o", "a.s")
        run(arch + "-w64-mingw32-ld", "-o", arch + ".exe", "-e", "start", arch + ".o")
        run(arch + "-w64-mingw32-ld", "--dll", "-o", arch + ".dll", "-e", "start", arch + ".o")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("folders", nargs="*")
    ap.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    ap.add_argument("--limit", type=int, default=20000)
    ap.add_argument("--samples")
    ap.add_argument("--seconds", type=int, default=10, help="time limit per file")
    args = ap.parse_args()
    folders = list(args.folders)
    if args.samples:
        make_samples(args.samples)
        folders.append(args.samples)
    paths = files_under(folders, args.limit)
    if not paths:
        sys.exit("no files")

    magic = run_list(["file", "-b", "-f"], paths).stdout.splitlines()
    tool = os.path.join(args.build, "tools", "identinfo")
    r = run_list([tool, "-t", str(args.seconds), "-f"], paths)
    if r.returncode != 0:
        sys.stderr.write(r.stderr)
        sys.exit("identinfo failed with code %d" % r.returncode)
    ours = {}
    for line in r.stdout.splitlines():
        f = line.split("\t")
        if len(f) >= 8:
            ours[f[0]] = f
    counts = collections.Counter()
    disagreements = collections.defaultdict(list)
    misses = collections.Counter()
    refused_utf8 = []
    for path, desc in zip(paths, magic):
        row = ours.get(path)
        if row is None:
            counts["no answer"] += 1
            continue
        ok, rel, ext = row[1] == "1", int(row[3]), row[4].lower()
        if not ok and "UTF-8" in desc and "text" in desc:
            refused_utf8.append(path)
        pattern, exts = expected(desc)
        if exts is None:
            counts["outside the table"] += 1
            if ok and rel >= 80 and ext not in TEXT:
                disagreements["80+ (file: unlisted)"].append((path, desc, ext, rel, row[5]))
            continue
        if not exts:
            if ok and ext in ("exe", "dll", "doc", "xls", "ppt", "sys"):
                band = "80+" if rel >= 80 else "50-79" if rel >= 50 else "0-49"
                disagreements[band].append((path, desc, ext, rel, row[5]))
            else:
                counts["agreement (not identified, as expected)"] += 1
            continue
        if not ok:
            counts["miss"] += 1
            misses[pattern] += 1
        elif ext in exts:
            counts["agreement"] += 1
        else:
            band = "80+" if rel >= 80 else "50-79" if rel >= 50 else "0-49"
            disagreements[band].append((path, desc, ext, rel, row[5]))
    print("files: %d" % len(paths))
    for k, v in sorted(counts.items()):
        print("%-45s %d" % (k, v))
    for band in sorted(disagreements):
        print("%-45s %d" % ("disagreement, reliability " + band, len(disagreements[band])))
    non_ascii = refused_for_non_ascii(tool, args.seconds, refused_utf8)
    print("%-45s %d" % ("UTF-8 text refused", len(refused_utf8)))
    print("%-45s %d" % ("  of it for its non-ASCII characters", len(non_ascii)))
    for path, ours_desc in non_ascii[:60]:
        print("    %s\n      as ASCII: %s" % (path, ours_desc))
    if misses:
        print("\nmisses by file's type:")
        for k, v in misses.most_common():
            print("  %5d  %s" % (v, k))
    for band in sorted(disagreements):
        print("\ndisagreements at reliability %s:" % band)
        for path, desc, ext, rel, ours_desc in disagreements[band][:60]:
            print("  %s\n    file: %s\n    ours: %s (%d) %s" % (path, desc[:100], ext, rel, ours_desc))


if __name__ == "__main__":
    main()
