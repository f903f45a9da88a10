#!/usr/bin/env python3
"""Draws the program's own icons and tool-bar glyphs as PNG files.

Run from the repository root: tools/make-icons.py
It writes foundation/ui/icons/*.png (committed; the build only embeds them).
Plain Python, no imaging library: each picture is drawn on an RGBA canvas
with a few primitives and written with zlib.
"""
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(__file__), "..", "foundation", "ui", "icons")


class Canvas:
    def __init__(self, size):
        self.n = size
        self.px = [[(0, 0, 0, 0)] * size for _ in range(size)]

    def s(self, v):  # coordinates are given on a 32-pixel grid
        return v * self.n / 32.0

    def put(self, x, y, c):
        if 0 <= x < self.n and 0 <= y < self.n:
            self.px[y][x] = c

    def rect(self, x0, y0, x1, y1, c, outline=None):
        X0, Y0, X1, Y1 = (int(round(self.s(v))) for v in (x0, y0, x1, y1))
        for y in range(Y0, Y1):
            for x in range(X0, X1):
                edge = x in (X0, X1 - 1) or y in (Y0, Y1 - 1)
                self.put(x, y, outline if (outline and edge) else c)

    def disc(self, cx, cy, r, c, inner=0.0, inner_c=None, half_c=None):
        for y in range(self.n):
            for x in range(self.n):
                dx, dy = (x + 0.5) - self.s(cx), (y + 0.5) - self.s(cy)
                d = (dx * dx + dy * dy) ** 0.5
                if d <= self.s(r):
                    if d <= self.s(inner):
                        if inner_c:
                            self.put(x, y, inner_c)
                        else:
                            self.put(x, y, (0, 0, 0, 0))
                    elif d >= self.s(r) - max(1.0, self.n / 32.0):
                        self.put(x, y, (60, 60, 70, 255))
                    else:
                        self.put(x, y, half_c if (half_c and dx > 0) else c)

    def line(self, x0, y0, x1, y1, c, w=2):
        steps = int(max(abs(x1 - x0), abs(y1 - y0)) * self.n / 32.0 * 2) + 1
        for i in range(steps + 1):
            t = i / steps
            x, y = x0 + (x1 - x0) * t, y0 + (y1 - y0) * t
            self.rect(x - w / 2, y - w / 2, x + w / 2, y + w / 2, c)

    def png(self, path):
        raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in self.px)
        def chunk(tag, data):
            return struct.pack(">I", len(data)) + tag + data + struct.pack(
                ">I", zlib.crc32(tag + data) & 0xFFFFFFFF)
        data = (b"\x89PNG\r\n\x1a\n" +
                chunk(b"IHDR", struct.pack(">IIBBBBB", self.n, self.n, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
        with open(path, "wb") as f:
            f.write(data)


YELLOW, DARK = (240, 200, 60, 255), (90, 70, 20, 255)
SILVER, BLUE, ORANGE = (200, 205, 215, 255), (90, 140, 220, 255), (235, 140, 50, 255)
PURPLE, GREY, RED, WHITE = (150, 90, 200, 255), (150, 150, 150, 255), (210, 40, 40, 255), (250, 250, 250, 255)
BLACK = (30, 30, 30, 255)


def folder(c, x=3, y=8, w=26, h=18, open_=False):
    c.rect(x, y, x + w * 0.4, y + 3, YELLOW, DARK)
    c.rect(x, y + 2, x + w, y + h, YELLOW, DARK)
    if open_:
        c.rect(x + 3, y + 7, x + w, y + h, (250, 225, 120, 255), DARK)


def page(c, x, y, w, h):
    c.rect(x, y, x + w, y + h, WHITE, BLACK)
    for i in range(3):
        c.rect(x + 3, y + 4 + i * 4, x + w - 3, y + 5 + i * 4, GREY)


def drive(c):
    c.rect(2, 10, 30, 24, GREY, BLACK)
    c.rect(6, 15, 26, 17, BLACK)


def cd(color, half=None):
    return lambda c: c.disc(16, 16, 14, color, inner=3.5, half_c=half)


def note(c):
    c.disc(11, 24, 5, ORANGE)
    c.rect(14.5, 5, 17, 24, BLACK)
    c.line(16, 6, 24, 10, BLACK)


KINDS = [
    ("SHELLVOLUMEEMPTY", drive),
    ("SHELLVOLUMEAUDIO", lambda c: (cd(ORANGE)(c), c.disc(16, 16, 2, BLACK))),
    ("SHELLVOLUMEDATA", cd(SILVER)),
    ("SHELLVOLUMEMIXED", cd(SILVER, ORANGE)),
    ("SHELLVOLUMEIMAGE", lambda c: (cd(SILVER)(c), page(c, 16, 14, 14, 17))),
    ("SHELLRESERVED", cd(GREY)),
    ("SHELLVOLUMEIMGCD", lambda c: (cd(BLUE)(c), page(c, 16, 14, 14, 17))),
    ("SHELLVOLUMEDVD", cd(PURPLE)),
    ("SHELLOPENFOLDER", lambda c: folder(c, open_=True)),
    ("SHELLMULTIFOLDER", lambda c: (folder(c, 1, 4, 22, 16), folder(c, 8, 12, 22, 16))),
    ("SHELLROOT", lambda c: (c.rect(3, 4, 29, 22, BLUE, BLACK), c.rect(12, 22, 20, 26, GREY),
                             c.rect(7, 26, 25, 29, GREY, BLACK))),
    ("SHELLAUDIOTRACK", note),
    ("SHELLINVALIDFILE", lambda c: (page(c, 6, 2, 20, 28), c.line(9, 10, 23, 26, RED, 3),
                                    c.line(23, 10, 9, 26, RED, 3))),
]

GLYPHS = [
    ("BUTTONLEVELUP", lambda c: (folder(c, 2, 10, 26, 18), c.line(16, 4, 16, 20, BLACK, 3),
                                 c.line(16, 4, 10, 10, BLACK, 3), c.line(16, 4, 22, 10, BLACK, 3))),
    ("BUTTONNEWFOLDER", lambda c: (folder(c, 2, 10, 24, 18), c.line(26, 2, 26, 12, RED, 3),
                                   c.line(21, 7, 31, 7, RED, 3))),
    ("BUTTONLARGEICONS", lambda c: [c.rect(x, y, x + 12, y + 12, BLUE, BLACK)
                                    for x in (3, 17) for y in (3, 17)]),
    ("BUTTONSMALLICONS", lambda c: [c.rect(x, y, x + 6, y + 6, BLUE, BLACK)
                                    for x in (3, 17) for y in (4, 13, 22)] +
                                   [c.rect(x + 8, y + 2, x + 14, y + 4, BLACK)
                                    for x in (3, 17) for y in (4, 13, 22)]),
    ("BUTTONLVIEWLIST", lambda c: [(c.rect(4, y, 10, y + 6, BLUE, BLACK), c.rect(12, y + 2, 28, y + 4, BLACK))
                                   for y in (3, 13, 23)]),
    ("BUTTONLVIEWREPORT", lambda c: [c.rect(3, y, 29, y + 2, BLACK) for y in (4, 10, 16, 22, 28)] +
                                    [c.rect(12, 4, 14, 30, BLACK)]),
]


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, draw in KINDS:
        for suffix, size in (("L", 32), ("S", 16)):
            c = Canvas(size)
            draw(c)
            c.png(os.path.join(OUT, name + suffix + ".png"))
    for name, draw in GLYPHS:
        c = Canvas(16)
        draw(c)
        c.png(os.path.join(OUT, name + ".png"))
    for name, open_ in (("KPATHBOXOPEN", True), ("KPATHBOXCLOSED", False)):
        c = Canvas(16)
        folder(c, open_=open_)
        c.png(os.path.join(OUT, name + ".png"))
    c = Canvas(32)
    cd(SILVER)(c)
    c.rect(18, 18, 30, 30, (60, 160, 80, 255), BLACK)
    c.line(21, 24, 24, 27, WHITE)
    c.line(24, 27, 28, 20, WHITE)
    c.png(os.path.join(OUT, "MAINICON.png"))


if __name__ == "__main__":
    main()
