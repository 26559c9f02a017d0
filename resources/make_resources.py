#!/usr/bin/env python3
"""Draws the installer's pictures and animation clips.

Usage: make_resources.py OUTPUT_DIR

Writes into OUTPUT_DIR:
  findcomputer.avi   monitor with a magnifying glass moving over it, 8 frames, 33 x 18
  copyfiles.avi      a sheet flying from one folder to another, 31 frames, 319 x 55
  logo.bmp           the package emblem, 74 x 29, drawn on white (24-bit)
  logo2x.bmp         the same at twice the size, for high DPI settings
  glyph_ok_N.bmp     green check, N = 16, 24, 32 (32-bit with alpha)
  glyph_close_N.bmp  red cross, N = 16, 24, 32 (32-bit with alpha)
  installer.ico      a cardboard box at 16, 32 and 48 pixels (32-bit with alpha)

Everything is drawn here from simple shapes with 4 x 4 supersampling; only
the standard library is used. The clips are RLE8 AVI files that the Animate
control plays from the executable's resources; their sizes are the animation
controls' client areas at 96 DPI (the controls have a one-pixel border).
"""

import math
import os
import struct
import sys

SUBSAMPLES = 4

# ---------------------------------------------------------------------------
# Shapes: a bounding box and a point test in pixel coordinates (the pixel
# (x, y) covers [x, x + 1) x [y, y + 1)).


class Polygon:
    def __init__(self, points):
        self.points = [(float(x), float(y)) for x, y in points]
        xs = [p[0] for p in self.points]
        ys = [p[1] for p in self.points]
        self.bbox = (min(xs), min(ys), max(xs), max(ys))

    def contains(self, x, y):
        inside = False
        pts = self.points
        j = len(pts) - 1
        for i in range(len(pts)):
            xi, yi = pts[i]
            xj, yj = pts[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                inside = not inside
            j = i
        return inside


class Circle:
    def __init__(self, cx, cy, r, inner=0.0):
        self.cx, self.cy, self.r2, self.i2 = cx, cy, r * r, inner * inner
        self.bbox = (cx - r, cy - r, cx + r, cy + r)

    def contains(self, x, y):
        d = (x - self.cx) ** 2 + (y - self.cy) ** 2
        return self.i2 <= d <= self.r2


class Segment:
    """A straight stroke with round ends."""

    def __init__(self, x0, y0, x1, y1, width):
        self.a = (x0, y0)
        self.d = (x1 - x0, y1 - y0)
        self.len2 = self.d[0] ** 2 + self.d[1] ** 2
        self.h2 = (width / 2.0) ** 2
        h = width / 2.0
        self.bbox = (min(x0, x1) - h, min(y0, y1) - h, max(x0, x1) + h, max(y0, y1) + h)

    def contains(self, x, y):
        px, py = x - self.a[0], y - self.a[1]
        t = 0.0 if self.len2 == 0 else max(0.0, min(1.0, (px * self.d[0] + py * self.d[1]) / self.len2))
        dx, dy = px - t * self.d[0], py - t * self.d[1]
        return dx * dx + dy * dy <= self.h2


class Union:
    def __init__(self, shapes):
        self.shapes = shapes
        self.bbox = (min(s.bbox[0] for s in shapes), min(s.bbox[1] for s in shapes),
                     max(s.bbox[2] for s in shapes), max(s.bbox[3] for s in shapes))

    def contains(self, x, y):
        for s in self.shapes:
            b = s.bbox
            if b[0] <= x <= b[2] and b[1] <= y <= b[3] and s.contains(x, y):
                return True
        return False


def polyline(points, width, closed=False):
    pts = list(points) + ([points[0]] if closed else [])
    return Union([Segment(a[0], a[1], b[0], b[1], width) for a, b in zip(pts, pts[1:])])


def rect(x0, y0, x1, y1):
    return Polygon([(x0, y0), (x1, y0), (x1, y1), (x0, y1)])


# ---------------------------------------------------------------------------
# A canvas of premultiplied RGBA floats.


def hexcolor(text, alpha=1.0):
    v = int(text.lstrip('#'), 16)
    return ((v >> 16) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0, alpha)


class Canvas:
    def __init__(self, width, height, background=None):
        self.w, self.h = width, height
        if background is None:
            px = (0.0, 0.0, 0.0, 0.0)
        else:
            r, g, b, a = background
            px = (r * a, g * a, b * a, a)
        self.px = [list(px) for _ in range(width * height)]

    def copy(self):
        c = Canvas(self.w, self.h)
        c.px = [list(p) for p in self.px]
        return c

    def fill(self, shape, color):
        r, g, b, a = color
        x0 = max(0, int(math.floor(shape.bbox[0])))
        y0 = max(0, int(math.floor(shape.bbox[1])))
        x1 = min(self.w, int(math.ceil(shape.bbox[2])) + 1)
        y1 = min(self.h, int(math.ceil(shape.bbox[3])) + 1)
        offsets = [(i + 0.5) / SUBSAMPLES for i in range(SUBSAMPLES)]
        total = SUBSAMPLES * SUBSAMPLES
        for y in range(y0, y1):
            for x in range(x0, x1):
                hits = 0
                for oy in offsets:
                    for ox in offsets:
                        if shape.contains(x + ox, y + oy):
                            hits += 1
                if hits:
                    self.blend(x, y, (r, g, b, a * hits / total))

    def blend(self, x, y, color):
        r, g, b, a = color
        p = self.px[y * self.w + x]
        k = 1.0 - a
        p[0] = r * a + p[0] * k
        p[1] = g * a + p[1] * k
        p[2] = b * a + p[2] * k
        p[3] = a + p[3] * k

    def draw(self, layer):
        """Composites a canvas of the same size over this one."""
        for i, (r, g, b, a) in enumerate(layer.px):
            if a > 0:
                p = self.px[i]
                k = 1.0 - a
                p[0] = r + p[0] * k
                p[1] = g + p[1] * k
                p[2] = b + p[2] * k
                p[3] = a + p[3] * k

    def rgb_rows(self):
        """Top-down rows of (r, g, b) bytes, composited over white."""
        cache = {}
        rows = []
        for y in range(self.h):
            row = []
            for p in self.px[y * self.w:(y + 1) * self.w]:
                key = tuple(p)
                rgb = cache.get(key)
                if rgb is None:
                    k = 1.0 - p[3]
                    rgb = cache[key] = (to_byte(p[0] + k), to_byte(p[1] + k), to_byte(p[2] + k))
                row.append(rgb)
            rows.append(row)
        return rows

    def rgba_rows(self):
        """Top-down rows of (r, g, b, a) bytes with straight alpha."""
        rows = []
        for y in range(self.h):
            row = []
            for x in range(self.w):
                r, g, b, a = self.px[y * self.w + x]
                if a <= 0:
                    row.append((0, 0, 0, 0))
                else:
                    row.append((to_byte(r / a), to_byte(g / a), to_byte(b / a), to_byte(a)))
            rows.append(row)
        return rows


def to_byte(v):
    return max(0, min(255, int(round(v * 255))))


# ---------------------------------------------------------------------------
# Drawings. Each takes a scale so that the same picture serves several sizes.

OUTLINE_DARK = hexcolor('#303840')


class Transform:
    def __init__(self, scale, dx=0.0, dy=0.0):
        self.s, self.dx, self.dy = scale, dx, dy

    def __call__(self, points):
        return [(self.dx + x * self.s, self.dy + y * self.s) for x, y in points]

    def v(self, value):
        return value * self.s


def draw_box(canvas, t, line):
    """An isometric cardboard box with tape, in a 28 x 25 design square."""
    top = t([(14, 1), (27, 6.5), (14, 12), (1, 6.5)])
    left = t([(1, 6.5), (14, 12), (14, 24), (1, 18.5)])
    right = t([(14, 12), (27, 6.5), (27, 18.5), (14, 24)])
    canvas.fill(Polygon(top), hexcolor('#E6B877'))
    canvas.fill(Polygon(left), hexcolor('#C98C48'))
    canvas.fill(Polygon(right), hexcolor('#AD7336'))
    # Tape across the top and down the front edge.
    canvas.fill(Polygon(t([(6.2, 3.4), (8.8, 2.3), (21.8, 7.9), (19.2, 9.0)])), hexcolor('#F4DDA8'))
    canvas.fill(Polygon(t([(19.2, 9.0), (21.8, 7.9), (21.8, 12.0), (19.2, 13.1)])), hexcolor('#E2C58A'))
    edge = hexcolor('#6B4520')
    canvas.fill(polyline(t([(14, 1), (27, 6.5), (27, 18.5), (14, 24), (1, 18.5), (1, 6.5)]), line, closed=True), edge)
    canvas.fill(polyline(t([(1, 6.5), (14, 12), (27, 6.5)]), line), edge)
    canvas.fill(polyline(t([(14, 12), (14, 24)]), line), edge)


def check_points():
    return [(3.2, 8.6), (6.6, 12.0), (12.9, 4.4)]


def draw_logo(scale):
    c = Canvas(int(74 * scale), int(29 * scale), background=(1, 1, 1, 1))
    t = Transform(scale)
    blue = hexcolor('#3A78C8')
    # Motion lines: the package on its way.
    for y, x0, x1 in ((9.0, 10.0, 30.0), (14.5, 4.0, 30.0), (20.0, 13.0, 30.0)):
        c.fill(Segment(t.v(x0), t.v(y), t.v(x1), t.v(y), t.v(2.6)), blue)
    draw_box(c, Transform(scale, 34 * scale, 2 * scale), t.v(1.0))
    # A green badge with a white check.
    c.fill(Circle(t.v(65.5), t.v(21.0), t.v(6.6)), hexcolor('#FFFFFF'))
    c.fill(Circle(t.v(65.5), t.v(21.0), t.v(5.8)), hexcolor('#2EA043'))
    badge = Transform(scale * 0.62, t.v(65.5 - 8 * 0.62), t.v(21.0 - 8.2 * 0.62))
    c.fill(polyline(badge(check_points()), t.v(1.7)), hexcolor('#FFFFFF'))
    return c


def draw_glyph(kind, size):
    c = Canvas(size, size)
    t = Transform(size / 16.0)
    if kind == 'ok':
        c.fill(polyline(t(check_points()), t.v(3.4)), hexcolor('#14692A'))
        c.fill(polyline(t(check_points()), t.v(2.2)), hexcolor('#2DB84C'))
    else:
        for a, b in (((4, 4), (12, 12)), ((12, 4), (4, 12))):
            (x0, y0), (x1, y1) = t([a, b])
            c.fill(Segment(x0, y0, x1, y1, t.v(3.4)), hexcolor('#8E1616'))
        for a, b in (((4, 4), (12, 12)), ((12, 4), (4, 12))):
            (x0, y0), (x1, y1) = t([a, b])
            c.fill(Segment(x0, y0, x1, y1, t.v(2.2)), hexcolor('#E03A3A'))
    return c


def draw_icon(size):
    c = Canvas(size, size)
    scale = size / 28.0
    draw_box(c, Transform(scale, 0, (size - 25 * scale) / 2), max(1.0, 1.0 * scale))
    return c


def draw_monitor(c):
    c.fill(rect(7.5, 13.0, 15.5, 14.2), hexcolor('#8A9098'))
    c.fill(Polygon([(7.5, 13.5), (15.5, 13.5), (17.5, 16.5), (5.5, 16.5)]), hexcolor('#A8AEB6'))
    c.fill(polyline([(5.5, 16.5), (17.5, 16.5)], 1.0), OUTLINE_DARK)
    c.fill(rect(1.5, 1.0, 21.5, 13.5), hexcolor('#D4D8DC'))
    c.fill(polyline([(1.5, 1.0), (21.5, 1.0), (21.5, 13.5), (1.5, 13.5)], 1.0, closed=True), OUTLINE_DARK)
    c.fill(rect(3.5, 3.0, 19.5, 11.5), hexcolor('#1F5FA8'))
    c.fill(Polygon([(3.5, 3.0), (12.0, 3.0), (3.5, 8.0)]), hexcolor('#3F7FC8'))


def find_computer_frames():
    base = Canvas(33, 18, background=(1, 1, 1, 1))
    draw_monitor(base)
    frames = []
    for f in range(8):
        c = base.copy()
        angle = 2 * math.pi * f / 8
        cx, cy, r = 16.0 + 7.0 * math.cos(angle), 7.0 + 2.5 * math.sin(angle), 3.8
        d = math.sqrt(0.5)
        c.fill(Segment(cx + (r + 0.5) * d, cy + (r + 0.5) * d, cx + (r + 4.2) * d, cy + (r + 4.2) * d, 2.4),
               hexcolor('#5A3A1E'))
        c.fill(Circle(cx, cy, r - 0.5), hexcolor('#D8ECFF', 0.55))
        c.fill(Circle(cx - 1.2, cy - 1.2, 1.0), hexcolor('#FFFFFF', 0.8))
        c.fill(Circle(cx, cy, r + 0.4, r - 0.8), hexcolor('#2A2E34'))
        frames.append(c)
    return frames


def folder_parts(x0, y0):
    """Back and front of a folder 56 x 38 whose top-left corner is (x0, y0)."""
    back = [(x0, y0 + 5), (x0, y0), (x0 + 20, y0), (x0 + 24, y0 + 5), (x0 + 56, y0 + 5), (x0 + 56, y0 + 38),
            (x0, y0 + 38)]
    front = [(x0 - 2, y0 + 12), (x0 + 54, y0 + 12), (x0 + 56, y0 + 38), (x0, y0 + 38)]
    return back, front


def draw_sheet(c, cx, cy, angle):
    """A sheet of paper 16 x 20 with a folded corner, rotated about its centre."""
    ca, sa = math.cos(angle), math.sin(angle)

    def tr(points):
        return [(cx + (x - 8) * ca - (y - 10) * sa, cy + (x - 8) * sa + (y - 10) * ca) for x, y in points]

    outline = [(0, 0), (11, 0), (16, 5), (16, 20), (0, 20)]
    c.fill(Polygon(tr(outline)), hexcolor('#FFFFFF'))
    for y in (7, 10, 13, 16):
        c.fill(Segment(*tr([(3, y)])[0], *tr([(13, y)])[0], 1.0), hexcolor('#8AA4C8'))
    c.fill(Polygon(tr([(11, 0), (16, 5), (11, 5)])), hexcolor('#D8DEE6'))
    c.fill(polyline(tr(outline), 1.0, closed=True), hexcolor('#505860'))


def copy_files_frames():
    w, h = 319, 55
    background = Canvas(w, h, background=(1, 1, 1, 1))
    fronts = Canvas(w, h)
    yellow_back, yellow_front, edge = hexcolor('#E3AE3C'), hexcolor('#F7D46E'), hexcolor('#94661A')
    for x0 in (22, 241):
        back, front = folder_parts(x0, 12)
        background.fill(Polygon(back), yellow_back)
        background.fill(polyline(back, 1.0, closed=True), edge)
        fronts.fill(Polygon(front), yellow_front)
        fronts.fill(polyline(front, 1.0, closed=True), edge)
    start, end = (50.0, 24.0), (269.0, 24.0)
    frames = []
    for f in range(31):
        t = f / 30.0
        cx = start[0] + (end[0] - start[0]) * t
        cy = start[1] - 13.0 * math.sin(math.pi * t)
        c = background.copy()
        draw_sheet(c, cx, cy, math.radians(18.0 * math.sin(2 * math.pi * t)))
        c.draw(fronts)
        frames.append(c)
    return frames


# ---------------------------------------------------------------------------
# File writers.


def bmp_file(rows, bits):
    """A BMP file from top-down rows: 24-bit (r, g, b) or 32-bit (r, g, b, a)."""
    h, w = len(rows), len(rows[0])
    stride = (w * bits // 8 + 3) & ~3
    data = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for p in row:
            line += bytes((p[2], p[1], p[0])) if bits == 24 else bytes((p[2], p[1], p[0], p[3]))
        line += b'\0' * (stride - len(line))
        data += line
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, bits, 0, len(data), 2835, 2835, 0, 0)
    header = struct.pack('<2sIHHI', b'BM', 14 + len(info) + len(data), 0, 0, 14 + len(info))
    return header + info + bytes(data)


def ico_file(canvases):
    """An icon file with one 32-bit image (and its AND mask) per canvas."""
    images = []
    for c in canvases:
        rows = c.rgba_rows()
        xor = bytearray()
        for row in reversed(rows):
            for r, g, b, a in row:
                xor += bytes((b, g, r, a))
        mask_stride = ((c.w + 31) // 32) * 4
        mask = bytearray()
        for row in reversed(rows):
            line = bytearray(mask_stride)
            for x, p in enumerate(row):
                if p[3] < 128:
                    line[x // 8] |= 0x80 >> (x % 8)
            mask += line
        info = struct.pack('<IiiHHIIiiII', 40, c.w, c.h * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
        images.append((c.w, c.h, info + bytes(xor) + bytes(mask)))
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for w, h, data in images:
        out += struct.pack('<BBBBHHII', w % 256, h % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b''.join(d for _, _, d in images)


def quantize(frames):
    """A palette of at most 256 colours for all frames, and each frame as
    top-down rows of palette indexes. Colours are rounded to coarser steps
    until they fit."""
    rows_rgb = [f.rgb_rows() for f in frames]
    colours = set(p for rows in rows_rgb for row in rows for p in row)
    step = 1
    while True:
        def snap(p, s=step):
            return tuple(min(255, int(round(v / s)) * s) for v in p)
        snapped = sorted(set(snap(p) for p in colours))
        if len(snapped) <= 256:
            break
        step += 1
    index = {c: i for i, c in enumerate(snapped)}
    lookup = {p: index[snap(p)] for p in colours}
    indexed = [[[lookup[p] for p in row] for row in rows] for rows in rows_rgb]
    return snapped, indexed


def rle8(rows_bottom_up, w):
    out = bytearray()
    for r in rows_bottom_up:
        x = 0
        while x < w:
            c, n = r[x], 1
            while x + n < w and r[x + n] == c and n < 255:
                n += 1
            out += bytes((n, c))
            x += n
        out += b'\0\0'  # end of line
    out[-2:] = b'\0\1'  # end of bitmap instead of the last end of line
    return bytes(out)


def riff_chunk(fcc, data):
    out = fcc + struct.pack('<I', len(data)) + data
    return out + (b'\0' if len(data) % 2 else b'')


def riff_list(kind, data):
    return riff_chunk(b'LIST', kind + data)


def avi_file(frames, fps):
    """An RLE8-compressed AVI clip, every frame a key frame."""
    w, h = frames[0].w, frames[0].h
    palette, indexed = quantize(frames)
    pal = bytearray(256 * 4)
    for i, (r, g, b) in enumerate(palette):
        pal[i * 4:i * 4 + 4] = bytes((b, g, r, 0))
    data = [rle8(list(reversed(rows)), w) for rows in indexed]
    maxsz = max(len(d) for d in data)
    n = len(frames)
    usec = 1000000 // fps
    bih = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 8, 1, 0, 0, 0, len(palette), 0) + bytes(pal)
    strh = struct.pack('<4s4sIHHIIIIIIII4h', b'vids', b'mrle', 0, 0, 0, 0, 1, fps, 0, n, maxsz, 0xFFFFFFFF, 0,
                       0, 0, w, h)
    avih = struct.pack('<IIIIIIIIII4I', usec, maxsz * fps, 0, 0x10, n, 0, 1, maxsz, w, h, 0, 0, 0, 0)
    hdrl = riff_list(b'hdrl', riff_chunk(b'avih', avih) +
                     riff_list(b'strl', riff_chunk(b'strh', strh) + riff_chunk(b'strf', bih)))
    movi, idx, offset = b'', b'', 4
    for d in data:
        c = riff_chunk(b'00dc', d)
        idx += struct.pack('<4sIII', b'00dc', 0x10, offset, len(d))
        movi += c
        offset += len(c)
    body = b'AVI ' + hdrl + riff_list(b'movi', movi) + riff_chunk(b'idx1', idx)
    return b'RIFF' + struct.pack('<I', len(body)) + body


def write(folder, name, data):
    path = os.path.join(folder, name)
    tmp = path + '.tmp'
    with open(tmp, 'wb') as f:
        f.write(data)
    os.replace(tmp, path)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write('usage: make_resources.py OUTPUT_DIR\n')
        return 2
    out = argv[1]
    os.makedirs(out, exist_ok=True)
    write(out, 'findcomputer.avi', avi_file(find_computer_frames(), 8))
    write(out, 'copyfiles.avi', avi_file(copy_files_frames(), 15))
    write(out, 'logo.bmp', bmp_file(draw_logo(1).rgb_rows(), 24))
    write(out, 'logo2x.bmp', bmp_file(draw_logo(2).rgb_rows(), 24))
    for size in (16, 24, 32):
        write(out, 'glyph_ok_%d.bmp' % size, bmp_file(draw_glyph('ok', size).rgba_rows(), 32))
        write(out, 'glyph_close_%d.bmp' % size, bmp_file(draw_glyph('close', size).rgba_rows(), 32))
    write(out, 'installer.ico', ico_file([draw_icon(s) for s in (16, 32, 48)]))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
