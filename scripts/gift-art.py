#!/usr/bin/env python3
"""Draws the room's gift pictures into skins/: the digit-present and lucky-win
backgrounds and the wealth-level badges (PNG below level 26, two-frame GIF
from 26). Plain Python, no image library: run it again after changing it."""
import math, os, struct, sys, zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'skins')

def png(path, w, h, px):
    raw = b''.join(b'\0' + bytes(c for x in range(w) for c in px(x, y)) for y in range(h))
    def chunk(t, d):
        return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    data = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0))
    data += chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, 'wb').write(data)

def lzw(indices):
    # 8-bit codes, a clear code every 250 pixels keeps every code 9 bits wide.
    out, acc, bits = bytearray(), 0, 0
    def put(code):
        nonlocal acc, bits
        acc |= code << bits; bits += 9
        while bits >= 8:
            out.append(acc & 0xff); acc >>= 8; bits -= 8
    for i, v in enumerate(indices):
        if i % 250 == 0: put(256)
        put(v)
    put(257)
    if bits: out.append(acc & 0xff)
    return bytes(out)

def gif(path, w, h, palette, frames):
    pal = b''.join(bytes(c) for c in palette) + b'\0' * (3 * (256 - len(palette)))
    data = b'GIF89a' + struct.pack('<HHBBB', w, h, 0xf7, 0, 0) + pal
    data += b'!\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00'
    for f in frames:
        data += b'!\xf9\x04\x05' + struct.pack('<H', 40) + b'\x00\x00'
        data += b',' + struct.pack('<HHHHB', 0, 0, w, h, 0) + b'\x08'
        body = lzw(f)
        for i in range(0, len(body), 255):
            data += bytes([len(body[i:i + 255])]) + body[i:i + 255]
        data += b'\x00'
    data += b';'
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, 'wb').write(data)

def mix(a, b, t):
    return tuple(int(a[i] + (b[i] - a[i]) * t) for i in range(len(a)))

def rounded(x, y, w, h, r):
    """Coverage 0..1 of a rounded rectangle at pixel (x, y)."""
    cx = min(max(x + 0.5, r), w - r); cy = min(max(y + 0.5, r), h - r)
    d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
    return max(0.0, min(1.0, r - d + 0.5))

def banner(path, w, h, c1, c2, glow, seed):
    stars = [((seed * 97 + i * 131) % w, (seed * 53 + i * 71) % h, 1.5 + (i % 3)) for i in range(14)]
    def px(x, y):
        cov = rounded(x, y, w, h, h * 0.22)
        if cov <= 0: return (0, 0, 0, 0)
        t = (x / w) * 0.6 + (y / h) * 0.4
        r, g, b = mix(c1, c2, t)
        # a soft light band across the top and a lighter frame
        band = max(0.0, 1 - abs(y - h * 0.28) / (h * 0.25)) * 0.25
        r, g, b = mix((r, g, b), (255, 255, 255), band)
        edge = min(x, y, w - 1 - x, h - 1 - y)
        if edge < 3: r, g, b = mix((r, g, b), glow, 0.7)
        for sx, sy, sr in stars:
            d = abs(x - sx) + abs(y - sy)
            if d < sr * 2 and (x == sx or y == sy or d < sr):
                r, g, b = mix((r, g, b), (255, 250, 220), 0.8)
        return (r, g, b, int(235 * cov))
    png(path, w, h, px)

# 3x5 digits for the level badges.
FONT = ['111101101101111', '010110010010111', '111001111100111', '111001111001111', '101101111001001',
        '111100111001111', '111100111101111', '111001010010010', '111101111101111', '111101111001111']

def tier(level):
    tiers = [(120, 170, 230), (90, 190, 120), (240, 170, 40), (230, 90, 60), (190, 80, 220), (250, 60, 120)]
    return tiers[min(level // 6, len(tiers) - 1)]

def badge_pixels(level, w, h, light):
    """A rounded tag with a diamond and the level in white digits drawn two
    pixels to a font pixel, so the number reads at the size it is shown."""
    base = tier(level)
    text = str(level)
    scale = 2
    tw = (len(text) * 4 - 1) * scale
    ox, oy = (w - tw) // 2 + 4, (h - 5 * scale) // 2
    def px(x, y):
        cov = rounded(x, y, w, h, h / 2 - 1)
        if cov <= 0: return (0, 0, 0, 0)
        c = mix(base, (255, 255, 255), 0.35 * (1 - y / h) + (0.25 if light else 0))
        c = mix(c, (0, 0, 0), 0.12)
        # a small diamond on the left
        if abs(x - 8) + abs(y - h // 2) <= 4: c = (255, 245, 200)
        gx, gy = (x - ox) // scale, (y - oy) // scale
        if x >= ox and y >= oy and 0 <= gy < 5 and 0 <= gx < tw // scale and gx % 4 != 3:
            d = int(text[gx // 4])
            if FONT[d][gy * 3 + gx % 4] == '1': c = (255, 255, 255)
        return c + (int(255 * cov),)
    return px

def main():
    banners = {'99': ((236, 64, 122), (156, 39, 176), (255, 200, 230), 1),
               '333': ((255, 112, 67), (233, 30, 99), (255, 220, 180), 2),
               '521': ((233, 30, 99), (244, 67, 54), (255, 190, 200), 3),
               '999': ((103, 58, 183), (33, 150, 243), (200, 220, 255), 4),
               '1314': ((255, 160, 0), (216, 27, 96), (255, 240, 160), 5)}
    for name, (c1, c2, glow, seed) in banners.items():
        banner(os.path.join(ROOT, 'Gifts', name + '.png'), 570, 180, c1, c2, glow, seed)
    banner(os.path.join(ROOT, 'Gifts', 'Lucky500.png'), 302, 104, (0, 150, 136), (63, 81, 181), (180, 255, 240), 6)
    banner(os.path.join(ROOT, 'Gifts', 'Lucky1000.png'), 302, 104, (255, 143, 0), (211, 47, 47), (255, 236, 150), 7)
    record = os.path.join(ROOT, 'GiftPresentRecordArea')
    png(os.path.join(record, 'point.png'), 6, 5, lambda x, y: (255, 196, 64, int(255 * rounded(x, y, 6, 5, 2.5))))
    def gift_box(x, y):
        # a small wrapped present: box, lid, ribbon
        if 4 <= x < 26 and 11 <= y < 27 or 2 <= x < 28 and 6 <= y < 11:
            c = (236, 72, 130) if y >= 11 else (250, 110, 160)
            if 13 <= x < 17: c = (255, 214, 90)
            return c + (255,)
        if 6 <= y < 7 or y < 6 and (abs(x - 11) + abs(y - 3) <= 3 or abs(x - 19) + abs(y - 3) <= 3):
            return (255, 214, 90, 255) if y < 6 else (250, 110, 160, 255)
        return (0, 0, 0, 0)
    png(os.path.join(record, 'gift_icon.png'), 30, 30, gift_box)
    folder = os.path.join(ROOT, 'SettingDlg', 'wealth_level_icons')
    # The settings dialog shows them at 44 x 20.
    w, h = 44, 20
    for level in range(0, 26):
        png(os.path.join(folder, '%d.png' % level), w, h, badge_pixels(level, w, h, False))
    for level in range(26, 36):
        frames, palette = [], [(0, 0, 0)]
        for light in (False, True):
            f = badge_pixels(level, w, h, light)
            idx = []
            for y in range(h):
                for x in range(w):
                    r, g, b, a = f(x, y)
                    if a < 128:
                        idx.append(0)
                        continue
                    c = (r, g, b)
                    if c not in palette: palette.append(c)
                    idx.append(palette.index(c))
            frames.append(idx)
        assert len(palette) <= 256
        # index 0 is transparent
        path = os.path.join(folder, '%d.gif' % level)
        gif(path, w, h, palette, frames)
    store_art()
    gift_icons()
    return 0

def gift_icons():
    """Gift pictures the loopback platform server hands out (tests and the
    run command), 40 x 40."""
    folder = os.path.join(ROOT, '..', 'tests', 'fixtures', 'run')
    def icon(body, accent, shape):
        def px(x, y):
            cx, cy = x - 19.5, y - 19.5
            d = math.hypot(cx, cy)
            if shape == 'flower':
                ang = math.atan2(cy, cx)
                r = 11 + 4 * math.cos(5 * ang)
                if y > 26 and abs(x - 20) < 2: return accent + (255,)
                return body + (255,) if d < r and y < 30 else (0, 0, 0, 0)
            if shape == 'car':
                if 8 <= y < 24 and 6 <= x < 34 and (y >= 15 or 12 <= x < 28): return body + (255,)
                if math.hypot(x - 12, y - 26) < 4 or math.hypot(x - 28, y - 26) < 4: return accent + (255,)
                return (0, 0, 0, 0)
            if shape == 'clover':
                for ox, oy in ((-6, -6), (6, -6), (-6, 6), (6, 6)):
                    if math.hypot(cx - ox, cy - oy) < 7: return body + (255,)
                return accent + (255,) if y > 30 and abs(x - 22) < 2 else (0, 0, 0, 0)
            if shape == 'star':
                ang = math.atan2(cy, cx)
                r = 9 + 8 * abs(math.cos(2.5 * ang))
                return (body if d < r * 0.6 else accent) + (255,) if d < r else (0, 0, 0, 0)
            if shape == 'crown':
                if 22 <= y < 30 and 7 <= x < 33: return body + (255,)
                if 10 <= y < 22 and 7 <= x < 33 and abs(((x - 7) % 9) - 4) <= (y - 10) * 0.4: return body + (255,)
                return accent + (255,) if math.hypot(cx, y - 26) < 2 else (0, 0, 0, 0)
            cov = rounded(x, y, 40, 40, 10)
            return body + (int(255 * cov),) if 4 < y < 36 and 6 < x < 34 else (0, 0, 0, 0)
        return px
    icons = {'rose': ((214, 40, 70), (60, 160, 70), 'flower'),
             'lolly': ((240, 120, 200), (255, 230, 120), 'flower'),
             'car': ((230, 60, 60), (40, 40, 50), 'car'),
             'clover': ((70, 180, 90), (40, 120, 60), 'clover'),
             'lantern': ((230, 50, 40), (255, 200, 60), 'box'),
             'fireworks': ((255, 200, 60), (240, 80, 160), 'star'),
             'crown': ((250, 190, 40), (230, 60, 90), 'crown')}
    for name, (body, accent, shape) in icons.items():
        png(os.path.join(folder, 'gifts_icon_%s.png' % name), 40, 40, icon(body, accent, shape))

def sprite(path, w, h, states, draw):
    """States side by side, each w x h, drawn by draw(x, y, state)."""
    png(path, w * states, h, lambda x, y: draw(x % w, y, x // w))

def store_art():
    """The gift store's tiles, arrows and tips, and the runway's banner."""
    gifts = os.path.join(ROOT, 'Gifts')
    # tile: normal, hot, selected (46 x 46)
    def tile(x, y, state):
        cov = rounded(x, y, 46, 46, 5)
        if cov <= 0: return (0, 0, 0, 0)
        edge = min(x, y, 45 - x, 45 - y)
        frame = [(58, 63, 88), (232, 145, 74), (255, 196, 64)][state]
        if edge < (2 if state == 2 else 1): return frame + (int(255 * cov),)
        # the inside stays clear: the tile's colour and gift picture show through
        return (0, 0, 0, 0)
    sprite(os.path.join(gifts, 'tile.png'), 46, 46, 3, tile)
    # page arrows: left and right, normal and hot (16 x 46 each)
    def arrow(x, y, state):
        left = state < 2
        c = (200, 204, 214) if state % 2 == 0 else (255, 196, 64)
        dx = (10 - x) if left else (x - 5)
        if 0 <= dx <= 5 and abs(y - 23) <= 5 - dx and abs(y - 23) >= 3 - dx: return c + (255,)
        return (0, 0, 0, 0)
    sprite(os.path.join(gifts, 'arrows.png'), 16, 46, 4, arrow)
    # the small triangle under a tip, pointing down
    png(os.path.join(gifts, 'tip_arrow.png'), 12, 6,
        lambda x, y: (255, 250, 240, 255) if abs(x - 5.5) <= 6 - y else (0, 0, 0, 0))
    # runway: banner and the go-to-room button (normal, hot)
    room = os.path.join(ROOT, 'LiveRoomWnd')
    def band(x, y):
        cov = rounded(x, y, 430, 28, 14)
        if cov <= 0: return (0, 0, 0, 0)
        return mix((126, 58, 180), (232, 70, 120), x / 430) + (int(200 * cov),)
    png(os.path.join(room, 'runway_bg.png'), 430, 28, band)
    def go(x, y, state):
        cov = rounded(x, y, 28, 28, 14)
        if cov <= 0: return (0, 0, 0, 0)
        c = (232, 145, 74) if state == 0 else (242, 168, 102)
        if 10 <= x <= 19 and abs(y - 14) <= (19 - x) * 0.7: c = (255, 255, 255)
        return c + (int(255 * cov),)
    sprite(os.path.join(room, 'runway_go.png'), 28, 28, 2, go)

if __name__ == '__main__':
    sys.exit(main())
