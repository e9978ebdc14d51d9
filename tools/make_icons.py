#!/usr/bin/env python3
"""Draws the program's icons. Run from the repository root: python3 tools/make_icons.py

- MAINICON.png and form.png: the program's own 32 x 32 icons in the 16 standard colours, as
  4-bit palette PNGs: a repeater mast sending waves (the window's icon) and a 9-pin serial
  connector.
- vemra.svg and vemra-SIZE.png (SIZE 16, 22, 24, 32, 48, 64, 128, 256): the desktop's icon, the
  same mast in the same colours, smooth at every size. One drawing makes them all: the SVG
  says it in vector form and the PNGs are painted from it here, with anti-aliased edges.

With --check it writes nothing: it draws everything again and says which files under
app/icons/ are not what it draws (exit code 1), so a change to the drawing that was not
written out is seen."""
import math
import struct
import sys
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


def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack(
        '>I', zlib.crc32(kind + data) & 0xFFFFFFFF)


def palette_png(img):
    raw = b''
    for row in img:
        raw += b'\x00' + bytes((row[x] << 4) | row[x + 1] for x in range(0, SIZE, 2))
    png = b'\x89PNG\r\n\x1a\n'
    png += chunk(b'IHDR', struct.pack('>IIBBBBB', SIZE, SIZE, 4, 3, 0, 0, 0))
    png += chunk(b'PLTE', b''.join(bytes(c) for c in PALETTE))
    png += chunk(b'tRNS', bytes(0 if i == TRANSPARENT else 255 for i in range(16)))
    png += chunk(b'IDAT', zlib.compress(raw, 9))
    png += chunk(b'IEND', b'')
    return png


# The desktop's icon: the mast of MAINICON.png drawn as shapes on a 32 x 32 grid, moved down a
# little so that the waves stay inside the square. Each shape is a tuple:
#   ('line', colour, width, x0, y0, x1, y1)             a stroke with round ends
#   ('arc', colour, width, cx, cy, r, from, to)         a stroke along a circle (degrees, 0 is
#                                                       to the right, 90 down), round ends
#   ('rect', colour, x0, y0, x1, y1)                    a filled rectangle
#   ('circle', colour, cx, cy, r)                       a filled disc
# painted in this order. Below MIN_WIDTH pixels a stroke is painted MIN_WIDTH wide, so the small
# sizes keep every line.
DESKTOP_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
MIN_WIDTH = 1.0
APEX_X, APEX_Y, FOOT_Y, FOOT_HALF = 16, 11, 28.5, 7.5
LAMP = (16, 9)


def leg_x(y, side):
    return APEX_X + side * FOOT_HALF * (y - APEX_Y) / (FOOT_Y - APEX_Y)


def desktop_shapes():
    shapes = []
    for r, colour in ((5.5, GREEN), (8.75, LIME), (12, GREEN)):
        shapes.append(('arc', colour, 1.7, LAMP[0], LAMP[1], r, -40, 40))
        shapes.append(('arc', colour, 1.7, LAMP[0], LAMP[1], r, 140, 220))
    levels = (13.5, 18, 22.5, 27)
    for upper, lower in zip(levels, levels[1:]):
        shapes.append(('line', BLUE, 1.0, leg_x(upper, -1), upper, leg_x(lower, 1), lower))
        shapes.append(('line', BLUE, 1.0, leg_x(upper, 1), upper, leg_x(lower, -1), lower))
    for y in levels:
        shapes.append(('line', BLUE, 1.0, leg_x(y, -1), y, leg_x(y, 1), y))
    for side in (-1, 1):
        shapes.append(('line', NAVY, 1.8, APEX_X, APEX_Y, leg_x(FOOT_Y, side), FOOT_Y))
    shapes.append(('rect', GREY, 7, 28.5, 25, 31))
    shapes.append(('rect', MAROON, 13.2, 6.7, 18.8, 12.3))
    shapes.append(('rect', RED, 13.8, 7.3, 18.2, 11.7))
    shapes.append(('circle', YELLOW, LAMP[0], LAMP[1], 1.3))
    return shapes


def svg_number(v):
    text = ('%.3f' % v).rstrip('0').rstrip('.')
    return '0' if text == '-0' else text


def svg_colour(c):
    return '#%02x%02x%02x' % PALETTE[c]


def desktop_svg():
    n = svg_number
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<!-- Vemra: a repeater mast sending waves (drawn by tools/make_icons.py) -->',
           '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" '
           'viewBox="0 0 32 32">']
    for shape in desktop_shapes():
        kind, colour = shape[0], svg_colour(shape[1])
        if kind == 'line':
            w, x0, y0, x1, y1 = shape[2:]
            out.append('  <line x1="%s" y1="%s" x2="%s" y2="%s" stroke="%s" stroke-width="%s" '
                       'stroke-linecap="round"/>' % (n(x0), n(y0), n(x1), n(y1), colour, n(w)))
        elif kind == 'arc':
            w, cx, cy, r, a0, a1 = shape[2:]
            x0, y0 = cx + r * math.cos(math.radians(a0)), cy + r * math.sin(math.radians(a0))
            x1, y1 = cx + r * math.cos(math.radians(a1)), cy + r * math.sin(math.radians(a1))
            out.append('  <path d="M %s %s A %s %s 0 0 1 %s %s" fill="none" stroke="%s" '
                       'stroke-width="%s" stroke-linecap="round"/>'
                       % (n(x0), n(y0), n(r), n(r), n(x1), n(y1), colour, n(w)))
        elif kind == 'rect':
            x0, y0, x1, y1 = shape[2:]
            out.append('  <rect x="%s" y="%s" width="%s" height="%s" fill="%s"/>'
                       % (n(x0), n(y0), n(x1 - x0), n(y1 - y0), colour))
        else:
            cx, cy, r = shape[2:]
            out.append('  <circle cx="%s" cy="%s" r="%s" fill="%s"/>'
                       % (n(cx), n(cy), n(r), colour))
    out.append('</svg>')
    return ('\n'.join(out) + '\n').encode()


def distance_to_segment(px, py, x0, y0, x1, y1):
    dx, dy = x1 - x0, y1 - y0
    t = ((px - x0) * dx + (py - y0) * dy) / (dx * dx + dy * dy)
    t = min(1.0, max(0.0, t))
    return math.hypot(px - (x0 + t * dx), py - (y0 + t * dy))


def coverage_function(shape, scale):
    """The shape as a function of a pixel centre that gives how much of that pixel it covers
    (0 to 1, from its signed distance to the edge), and the pixel box it can touch."""
    kind = shape[0]
    if kind in ('line', 'arc'):
        half = max(shape[2] * scale, MIN_WIDTH) / 2
    if kind == 'line':
        x0, y0, x1, y1 = (v * scale for v in shape[3:])

        def distance(px, py):
            return distance_to_segment(px, py, x0, y0, x1, y1) - half
        box = (min(x0, x1) - half, min(y0, y1) - half, max(x0, x1) + half, max(y0, y1) + half)
    elif kind == 'arc':
        cx, cy, r = (v * scale for v in shape[3:6])
        a0, a1 = math.radians(shape[6]), math.radians(shape[7])
        ends = [(cx + r * math.cos(a), cy + r * math.sin(a)) for a in (a0, a1)]
        mid = (a0 + a1) / 2
        span = (a1 - a0) / 2

        def distance(px, py):
            dx, dy = px - cx, py - cy
            # the angle from the arc's middle, without asking for the point's own angle
            along = dx * math.cos(mid) + dy * math.sin(mid)
            across = -dx * math.sin(mid) + dy * math.cos(mid)
            if along > 0 and abs(across) <= along * math.tan(span):
                return abs(math.hypot(dx, dy) - r) - half
            return min(math.hypot(px - ex, py - ey) for ex, ey in ends) - half
        box = (cx - r - half, cy - r - half, cx + r + half, cy + r + half)
    elif kind == 'rect':
        x0, y0, x1, y1 = (v * scale for v in shape[2:])
        mx, my, hx, hy = (x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 2, (y1 - y0) / 2

        def distance(px, py):
            qx, qy = abs(px - mx) - hx, abs(py - my) - hy
            return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0)
        box = (x0, y0, x1, y1)
    else:
        cx, cy, r = (v * scale for v in shape[2:])

        def distance(px, py):
            return math.hypot(px - cx, py - cy) - r
        box = (cx - r, cy - r, cx + r, cy + r)

    def coverage(px, py):
        return min(1.0, max(0.0, 0.5 - distance(px, py)))
    return coverage, box


def desktop_png(size):
    scale = size / 32
    # premultiplied red, green, blue and alpha per pixel, 0 to 1
    pixels = [[[0.0, 0.0, 0.0, 0.0] for _ in range(size)] for _ in range(size)]
    for shape in desktop_shapes():
        colour = [v / 255 for v in PALETTE[shape[1]]]
        coverage, box = coverage_function(shape, scale)
        for y in range(max(0, math.floor(box[1]) - 1), min(size, math.ceil(box[3]) + 1)):
            row = pixels[y]
            for x in range(max(0, math.floor(box[0]) - 1), min(size, math.ceil(box[2]) + 1)):
                a = coverage(x + 0.5, y + 0.5)
                if a > 0:
                    p = row[x]
                    for i in range(3):
                        p[i] = colour[i] * a + p[i] * (1 - a)
                    p[3] = a + p[3] * (1 - a)
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for r, g, b, a in row:
            if a <= 0:
                raw += b'\x00\x00\x00\x00'
            else:
                raw += bytes(min(255, round(v / a * 255)) for v in (r, g, b))
                raw.append(round(a * 255))
    png = b'\x89PNG\r\n\x1a\n'
    png += chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0))
    png += chunk(b'IDAT', zlib.compress(bytes(raw), 9))
    png += chunk(b'IEND', b'')
    return png


def drawn():
    """Every file this script writes, by its path, with its bytes."""
    files = {'app/icons/MAINICON.png': palette_png(main_icon()),
             'app/icons/form.png': palette_png(form_icon()),
             'app/icons/vemra.svg': desktop_svg()}
    for size in DESKTOP_SIZES:
        files['app/icons/vemra-%d.png' % size] = desktop_png(size)
    return files


def png_content(data):
    """A PNG's chunks with its image data decompressed: two files with the same content may
    differ in how zlib packed them."""
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        return None
    chunks, idat, at = [], b'', 8
    while at + 8 <= len(data):
        length, kind = struct.unpack('>I4s', data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b'IDAT':
            idat += body
        else:
            chunks.append((kind, body))
        at += 12 + length
    try:
        return chunks, zlib.decompress(idat)
    except zlib.error:
        return None


def check():
    stale = []
    for path, data in drawn().items():
        try:
            with open(path, 'rb') as f:
                committed = f.read()
        except OSError:
            stale.append(path + ' (missing)')
            continue
        same = committed == data if path.endswith('.svg') else \
            png_content(committed) == png_content(data)
        if not same:
            stale.append(path)
    if stale:
        print('Not as tools/make_icons.py draws them (run it and commit the result):')
        for path in stale:
            print('  ' + path)
        return 1
    print('%d icons as drawn' % len(drawn()))
    return 0


if __name__ == '__main__':
    if sys.argv[1:] == ['--check']:
        sys.exit(check())
    for path, data in drawn().items():
        with open(path, 'wb') as f:
            f.write(data)
