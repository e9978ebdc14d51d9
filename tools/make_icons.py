#!/usr/bin/env python3
"""Draws the program's two 32 x 32 icons in the 16 standard colours and writes them as
4-bit palette PNGs: MAINICON.png (a repeater mast sending waves) and form.png (a 9-pin serial
connector). Run from the repository root: python3 tools/make_icons.py"""
import struct
import zlib

PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
    (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
    (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, MAROON, GREEN, OLIVE, NAVY, PURPLE, TEAL, SILVER, GREY, RED, LIME, YELLOW, BLUE, \
    FUCHSIA, AQUA, WHITE = range(16)
TRANSPARENT = FUCHSIA  # keyed out through tRNS
SIZE = 32


def canvas():
    return [[TRANSPARENT] * SIZE for _ in range(SIZE)]


def put(img, x, y, c):
    if 0 <= x < SIZE and 0 <= y < SIZE:
        img[y][x] = c


def line(img, x0, y0, x1, y1, c):
    steps = max(abs(x1 - x0), abs(y1 - y0), 1)
    for i in range(steps + 1):
        put(img, round(x0 + (x1 - x0) * i / steps), round(y0 + (y1 - y0) * i / steps), c)


def rect(img, x0, y0, x1, y1, c):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            put(img, x, y, c)


def arc(img, cx, cy, r, side, c):
    # a quarter-ish arc to the left (side=-1) or right (side=1) of the centre
    import math
    for deg in range(-50, 51, 4):
        a = math.radians(deg)
        put(img, round(cx + side * r * math.cos(a)), round(cy + r * math.sin(a)), c)


def main_icon():
    img = canvas()
    # lattice mast
    line(img, 16, 6, 9, 30, NAVY)
    line(img, 16, 6, 23, 30, NAVY)
    for y in range(10, 30, 5):
        half = (y - 6) * 7 // 24
        line(img, 16 - half, y, 16 + half, y + 4 if y + 4 < 30 else y, BLUE)
        line(img, 16 + half, y, 16 - half, y + 4 if y + 4 < 30 else y, BLUE)
    rect(img, 8, 30, 24, 31, GREY)
    rect(img, 14, 3, 18, 7, RED)
    put(img, 16, 5, YELLOW)
    for r, colour in ((6, GREEN), (10, LIME), (14, GREEN)):
        arc(img, 16, 5, r, -1, colour)
        arc(img, 16, 5, r, 1, colour)
    return img


def form_icon():
    img = canvas()
    # D-shaped shell of a 9-pin connector
    for y in range(8, 25):
        inset = (y - 8) // 4
        rect(img, 3 + inset, y, 28 - inset, y, SILVER)
    line(img, 3, 8, 28, 8, WHITE)
    line(img, 3, 8, 7, 24, WHITE)
    line(img, 28, 8, 24, 24, GREY)
    line(img, 7, 24, 24, 24, GREY)
    rect(img, 1, 6, 2, 10, GREY)
    rect(img, 29, 6, 30, 10, GREY)
    for i in range(5):
        rect(img, 7 + i * 4, 12, 8 + i * 4, 13, NAVY)
    for i in range(4):
        rect(img, 9 + i * 4, 18, 10 + i * 4, 19, NAVY)
    # transmit and receive arrows
    line(img, 4, 28, 14, 28, RED)
    line(img, 12, 26, 14, 28, RED)
    line(img, 12, 30, 14, 28, RED)
    line(img, 17, 28, 27, 28, GREEN)
    line(img, 17, 28, 19, 26, GREEN)
    line(img, 17, 28, 19, 30, GREEN)
    return img


def write_png(path, img):
    raw = b''
    for row in img:
        raw += b'\x00' + bytes((row[x] << 4) | row[x + 1] for x in range(0, SIZE, 2))

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack(
            '>I', zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b'\x89PNG\r\n\x1a\n'
    png += chunk(b'IHDR', struct.pack('>IIBBBBB', SIZE, SIZE, 4, 3, 0, 0, 0))
    png += chunk(b'PLTE', b''.join(bytes(c) for c in PALETTE))
    png += chunk(b'tRNS', bytes(0 if i == TRANSPARENT else 255 for i in range(16)))
    png += chunk(b'IDAT', zlib.compress(raw, 9))
    png += chunk(b'IEND', b'')
    with open(path, 'wb') as f:
        f.write(png)


if __name__ == '__main__':
    write_png('app/icons/MAINICON.png', main_icon())
    write_png('app/icons/form.png', form_icon())
