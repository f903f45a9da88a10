#!/usr/bin/env python3
"""Draws the program's own icons and tool-bar glyphs as PNG files.

Run from the repository root: tools/make-icons.py
It writes foundation/ui/icons/*.png (committed; the build only embeds them),
and the program's icon in the sizes of the desktop's hicolor theme as
foundation/ui/icons/hicolor/vantorel-<size>.png (committed; installed).
Plain Python, no imaging library: each picture is drawn on an RGBA canvas
with a few primitives and written with zlib.
"""
import math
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

    def tri(self, pts, c):
        (ax, ay), (bx, by), (cx, cy) = (tuple(self.s(v) for v in p) for p in pts)
        def side(px, py, x0, y0, x1, y1):
            return (x1 - x0) * (py - y0) - (y1 - y0) * (px - x0)
        for y in range(self.n):
            for x in range(self.n):
                px, py = x + 0.5, y + 0.5
                d = (side(px, py, ax, ay, bx, by), side(px, py, bx, by, cx, cy),
                     side(px, py, cx, cy, ax, ay))
                if min(d) >= 0 or max(d) <= 0:
                    self.put(x, y, c)

    def arc(self, cx, cy, r, a0, a1, c, w=2):
        # Angles in degrees, clockwise on screen from the positive x axis.
        steps = max(8, int(abs(a1 - a0) / 4))
        for i in range(steps + 1):
            a = math.radians(a0 + (a1 - a0) * i / steps)
            x, y = cx + r * math.cos(a), cy + r * math.sin(a)
            self.rect(x - w / 2, y - w / 2, x + w / 2, y + w / 2, c)

    def ring(self, cx, cy, r, inner, colour_at):
        # A filled annulus with a dark rim on both edges; colour_at(angle) picks the fill.
        rim = max(1.0, self.n / 32.0)
        for y in range(self.n):
            for x in range(self.n):
                dx, dy = (x + 0.5) - self.s(cx), (y + 0.5) - self.s(cy)
                d = math.hypot(dx, dy)
                if self.s(inner) <= d <= self.s(r):
                    edge = d >= self.s(r) - rim or d <= self.s(inner) + rim
                    a = math.degrees(math.atan2(dy, dx)) % 360
                    self.put(x, y, (60, 60, 70, 255) if edge else colour_at(a))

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
GREEN, LIGHTBLUE, BROWN = (50, 160, 70, 255), (200, 225, 250, 255), (190, 140, 80, 255)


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

def arrow_right(c, x0, x1, y, colour, w=4, head=7):
    c.line(x0, y, x1 - head, y, colour, w)
    c.tri(((x1, y), (x1 - head, y - head), (x1 - head, y + head)), colour)


def arrow_down(c, x, y0, y1, colour, w=4, head=7):
    c.line(x, y0, x, y1 - head, colour, w)
    c.tri(((x, y1), (x - head, y1 - head), (x + head, y1 - head)), colour)


def magnifier(c, cx, cy, r, handle):
    c.line(cx + r * 0.6, cy + r * 0.6, cx + r * 0.6 + handle, cy + r * 0.6 + handle, BLACK, 5)
    c.disc(cx, cy, r, LIGHTBLUE)


def question(c, cx, cy, s, colour, w=4):
    # A question mark whose hook has radius s, centred above (cx, cy).
    c.arc(cx, cy - s, s, 180, 405, colour, w)
    c.line(cx + s * 0.7, cy - s * 0.3, cx, cy + s * 0.4, colour, w)
    c.line(cx, cy + s * 0.4, cx, cy + s * 0.9, colour, w)
    c.rect(cx - w / 2, cy + s * 1.4, cx + w / 2, cy + s * 1.4 + w, colour)


def gear(c):
    for k in range(8):
        a = math.radians(k * 45)
        c.line(16 + 9 * math.cos(a), 16 + 9 * math.sin(a), 16 + 14 * math.cos(a), 16 + 14 * math.sin(a),
               GREY, 6)
    c.disc(16, 16, 11, GREY, inner=4)


def refresh(c):
    # Two arcs chasing each other clockwise, each ending in an arrow head.
    for a0, a1 in ((190, 300), (10, 120)):
        c.arc(16, 16, 11, a0, a1, GREEN, 4)
        a = math.radians(a1)
        px, py = 16 + 11 * math.cos(a), 16 + 11 * math.sin(a)
        nx, ny = math.cos(a), math.sin(a)
        tx, ty = -ny, nx
        c.tri(((px + 8 * tx, py + 8 * ty), (px + 6 * nx, py + 6 * ny), (px - 6 * nx, py - 6 * ny)), GREEN)


def cursor_arrow(c):
    c.tri(((3, 3), (3, 25), (16, 16)), BLACK)
    c.line(8, 16, 13, 27, BLACK, 4)


def book(c):
    c.rect(5, 3, 27, 29, BLUE, BLACK)
    c.rect(5, 3, 9, 29, (50, 90, 170, 255), BLACK)
    c.rect(10, 25, 26, 28, WHITE)
    question(c, 18, 15, 4.5, WHITE, 3)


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
    ("BUTTONSENDTO", lambda c: (page(c, 2, 2, 18, 24), arrow_right(c, 10, 31, 23, BLUE, 5, 8))),
    ("BUTTONRESCUE", lambda c: c.ring(16, 16, 15, 7, lambda a: WHITE if int(a // 45) % 2 else RED)),
    ("BUTTONPROPERTIES", lambda c: (page(c, 5, 1, 20, 28), c.rect(8, 17, 22, 18, GREY),
                                    c.rect(17, 19, 31, 31, BLUE, BLACK), c.rect(23, 21, 25, 23, WHITE),
                                    c.rect(23, 24, 25, 29, WHITE))),
    ("BUTTONREFRESH", refresh),
    ("BUTTONPREFERENCES", gear),
    ("BUTTONFIND", lambda c: magnifier(c, 13, 13, 10, 14)),
    ("BUTTONSHORTIMAGE", lambda c: (cd(SILVER)(c), c.rect(17, 13, 31, 31, WHITE, BLACK),
                                    c.rect(20, 18, 28, 20, GREY), c.rect(20, 24, 28, 26, GREY))),
    ("BUTTONTESTMEDIA", lambda c: (cd(SILVER)(c), c.line(9, 18, 15, 25, GREEN, 5),
                                   c.line(15, 25, 28, 8, GREEN, 5))),
    ("BUTTONEXTRACTISO", lambda c: (c.disc(11, 11, 10, SILVER, inner=2.5), c.rect(13, 20, 31, 31, BROWN, DARK),
                                    arrow_down(c, 22, 6, 28, BLUE, 4, 6))),
    ("BUTTONSCANUDF", lambda c: (c.disc(13, 13, 12, PURPLE, inner=3), magnifier(c, 21, 21, 7, 9))),
    ("BUTTONHELPCONTENTS", book),
    ("BUTTONTHISHELP", lambda c: (cursor_arrow(c), question(c, 24, 16, 5, BLUE, 4))),
]


# The sizes the desktop entry's icon is installed in.
HICOLOR_SIZES = (16, 32, 48, 64, 128, 256)


def main_icon(c):
    """The program's icon: a disc with a green check mark."""
    cd(SILVER)(c)
    c.rect(18, 18, 30, 30, (60, 160, 80, 255), BLACK)
    c.line(21, 24, 24, 27, WHITE)
    c.line(24, 27, 28, 20, WHITE)


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, draw in KINDS:
        for suffix, size in (("L", 32), ("S", 16)):
            c = Canvas(size)
            draw(c)
            c.png(os.path.join(OUT, name + suffix + ".png"))
    for name, draw in GLYPHS:
        # The @2x picture is what Qt's icons take on a screen scaled by two.
        for suffix, size in (("", 16), ("@2x", 32)):
            c = Canvas(size)
            draw(c)
            c.png(os.path.join(OUT, name + suffix + ".png"))
    for name, open_ in (("KPATHBOXOPEN", True), ("KPATHBOXCLOSED", False)):
        c = Canvas(16)
        folder(c, open_=open_)
        c.png(os.path.join(OUT, name + ".png"))
    c = Canvas(32)
    main_icon(c)
    c.png(os.path.join(OUT, "MAINICON.png"))
    os.makedirs(os.path.join(OUT, "hicolor"), exist_ok=True)
    for size in HICOLOR_SIZES:
        c = Canvas(size)
        main_icon(c)
        c.png(os.path.join(OUT, "hicolor", "vantorel-%d.png" % size))


if __name__ == "__main__":
    main()
