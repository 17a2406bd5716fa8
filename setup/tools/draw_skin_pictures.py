#!/usr/bin/env python3
"""Draws the setup programs' skin pictures (our own artwork) into
skins/update_skin and skins/tidvar_skin: the logo mark, the close button
(normal and hot side by side), the warning mark and the checking spinner
(an animated GIF). Run by hand after changing a picture:
    python3 setup/tools/draw_skin_pictures.py
"""
import math
import os
import struct
import zlib

SS = 4  # supersampling per axis


def canvas(w, h):
    return [[(0, 0, 0, 0) for _ in range(w * SS)] for _ in range(h * SS)]


def paint(c, inside, color):
    for y, row in enumerate(c):
        for x in range(len(row)):
            if inside((x + 0.5) / SS, (y + 0.5) / SS):
                row[x] = color


def down(c, w, h):
    out = []
    for y in range(h):
        line = []
        for x in range(w):
            r = g = b = a = 0
            for dy in range(SS):
                for dx in range(SS):
                    pr, pg, pb, pa = c[y * SS + dy][x * SS + dx]
                    r += pr * pa
                    g += pg * pa
                    b += pb * pa
                    a += pa
            n = SS * SS
            if a:
                line.append((r // a, g // a, b // a, a // n))
            else:
                line.append((0, 0, 0, 0))
        out.append(line)
    return out


def write_png(path, pixels):
    h, w = len(pixels), len(pixels[0])
    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in pixels)

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def rounded(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return math.hypot(x - cx, y - cy) <= r
    return inside


def logo(size=20):
    c = canvas(size, size)
    white = (255, 255, 255, 255)
    paint(c, rounded(1, 1, size - 1, size - 1, 5), white)
    blue = (47, 123, 234, 255)
    # a play mark: the platform's live stream
    s = size / 20.0
    tri = [(7.5 * s, 5.5 * s), (7.5 * s, 14.5 * s), (15 * s, 10 * s)]

    def in_tri(x, y):
        (ax, ay), (bx, by), (cx, cy) = tri
        d1 = (x - bx) * (ay - by) - (ax - bx) * (y - by)
        d2 = (x - cx) * (by - cy) - (bx - cx) * (y - cy)
        d3 = (x - ax) * (cy - ay) - (cx - ax) * (y - ay)
        neg = d1 < 0 or d2 < 0 or d3 < 0
        pos = d1 > 0 or d2 > 0 or d3 > 0
        return not (neg and pos)
    paint(c, in_tri, blue)
    return down(c, size, size)


def close_button():
    w, h = 48, 24
    c = canvas(w, h)
    paint(c, lambda x, y: x >= 24 and math.hypot(x - 36, y - 12) <= 10, (232, 72, 72, 255))
    for ox in (0, 24):
        cx, cy = ox + 12, 12
        paint(c, lambda x, y, cx=cx, cy=cy: min(seg_dist(x, y, cx - 4.5, cy - 4.5, cx + 4.5, cy + 4.5),
                                                seg_dist(x, y, cx - 4.5, cy + 4.5, cx + 4.5, cy - 4.5)) <= 1.1,
              (255, 255, 255, 255))
    return down(c, w, h)


def warning(size=22):
    c = canvas(size, size)
    r = size / 2.0
    paint(c, lambda x, y: math.hypot(x - r, y - r) <= r - 0.5, (214, 69, 69, 255))
    paint(c, lambda x, y: seg_dist(x, y, r, 5, r, 12.5) <= 1.4, (255, 255, 255, 255))
    paint(c, lambda x, y: math.hypot(x - r, y - 16.5) <= 1.5, (255, 255, 255, 255))
    return down(c, size, size)


def spinner_frames(size=32, frames=8):
    out = []
    for f in range(frames):
        c = canvas(size, size)
        for i in range(8):
            ang = 2 * math.pi * i / 8 - math.pi / 2
            cx = size / 2 + 11 * math.cos(ang)
            cy = size / 2 + 11 * math.sin(ang)
            age = (f - i) % 8  # 0: the head of the turning arc
            shade = max(0, 7 - age) / 7.0
            col = (int(47 + (220 - 47) * (1 - shade)), int(123 + (230 - 123) * (1 - shade)),
                   int(234 + (246 - 234) * (1 - shade)), 255)
            rad = 2.2 + 1.2 * shade
            paint(c, lambda x, y, cx=cx, cy=cy, rad=rad: math.hypot(x - cx, y - cy) <= rad, col)
        out.append(down(c, size, size))
    return out


def write_gif(path, frames, delay_cs=10):
    """An animated GIF on a white ground with a fixed palette; LZW codes stay
    at 9 bits by sending a clear code before the table would grow."""
    palette = []
    index = {}
    imgs = []
    for fr in frames:
        img = []
        for row in fr:
            for (r, g, b, a) in row:
                # blend on white, quantise to steps of 8 so the palette stays small
                r = (r * a + 255 * (255 - a)) // 255 // 8 * 8
                g = (g * a + 255 * (255 - a)) // 255 // 8 * 8
                b = (b * a + 255 * (255 - a)) // 255 // 8 * 8
                key = (r, g, b)
                if key not in index:
                    index[key] = len(palette)
                    palette.append(key)
                img.append(index[key])
        imgs.append(img)
    if len(palette) > 256:
        raise SystemExit("too many colours")
    while len(palette) < 256:
        palette.append((0, 0, 0))
    h, w = len(frames[0]), len(frames[0][0])
    out = bytearray(b"GIF89a" + struct.pack("<HHBBB", w, h, 0xF7, 0, 0))
    for p in palette:
        out += bytes(p)
    out += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"
    for img in imgs:
        out += b"\x21\xF9\x04\x00" + struct.pack("<H", delay_cs) + b"\x00\x00"
        out += b"\x2C" + struct.pack("<HHHHB", 0, 0, w, h, 0)
        out += b"\x08"
        clear, end = 256, 257
        codes = []
        for i, px in enumerate(img):
            if i % 250 == 0:
                codes.append(clear)
            codes.append(px)
        codes.append(end)
        bits = 0
        nbits = 0
        data = bytearray()
        for code in codes:
            bits |= code << nbits
            nbits += 9
            while nbits >= 8:
                data.append(bits & 0xFF)
                bits >>= 8
                nbits -= 8
        if nbits:
            data.append(bits & 0xFF)
        for i in range(0, len(data), 255):
            block = data[i:i + 255]
            out += bytes([len(block)]) + block
        out += b"\x00"
    out += b"\x3B"
    with open(path, "wb") as f:
        f.write(out)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    skins = os.path.join(here, "..", "..", "skins")
    for folder in ("update_skin", "tidvar_skin"):
        d = os.path.join(skins, folder)
        os.makedirs(d, exist_ok=True)
        write_png(os.path.join(d, "logo.png"), logo())
        write_png(os.path.join(d, "close.png"), close_button())
    write_png(os.path.join(skins, "update_skin", "warning.png"), warning())
    write_gif(os.path.join(skins, "update_skin", "checking.gif"), spinner_frames())


if __name__ == "__main__":
    main()
