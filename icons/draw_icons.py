#!/usr/bin/python3
"""Draws ZelConsole's artwork: the four tray pictures, the bundle icons and the
chat page's app icon.

Run from anywhere with Debian's Python and python3-cairo:

    /usr/bin/python3 icons/draw_icons.py [--preview PATH]

Everything is drawn from the geometry below, so a run reproduces the committed
files byte for byte (with the same cairo/libpng build). --preview also writes a
contact sheet of the tray pictures at panel size on dark and light panels.
"""

import io
import math
import os
import struct
import sys
import zlib

import cairo

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# The logo lives on a 119 x 88 canvas, the tray picture's own size.
LOGO_W, LOGO_H = 119.0, 88.0
CLOUD_STROKE = 10.0
Z_THICKNESS = 7.5

# The cloud's centre line: four overlapping circles (cx, cy, r), left to right.
# The first and last both reach down to y = 78, the flat base.
CLOUD = [
    (28.0, 59.0, 19.0),  # lower left lobe
    (40.0, 41.0, 19.0),  # upper left lobe
    (68.0, 39.0, 28.0),  # crown
    (90.0, 58.0, 20.0),  # right lobe
]

# Monogram box, inside the cloud's body.
Z_BOX = (48.0, 32.0, 76.0, 66.0)  # x0, y0, x1, y1

TRAY_COLOURS = {
    "tray-normal.png": "#FFFFFF",
    "tray-changing.png": "#F5A623",
    "tray-failing.png": "#D8402F",
    "tray-reauth.png": "#8A9099",
}

# Tray pictures carry a dark outline under the logo so that every state reads on light panels as
# well as dark ones; OUTLINE is its width outside the logo's edge, in canvas units (about 1 px at
# a 24 px tall panel).
OUTLINE = 3.5
OUTLINE_COLOUR = "#1B2433"
OUTLINE_ALPHA = 0.9

# Bundle icon: the white logo on a rounded square in the console's blue.
BADGE_TOP = "#3B82F6"
BADGE_BOTTOM = "#1D4ED8"


def rgb(hex_colour):
    h = hex_colour.lstrip("#")
    return tuple(int(h[i : i + 2], 16) / 255.0 for i in (0, 2, 4))


def upper_intersection(a, b):
    """The intersection point of circles a and b with the smaller y (upper on screen)."""
    (x1, y1, r1), (x2, y2, r2) = a, b
    dx, dy = x2 - x1, y2 - y1
    d = math.hypot(dx, dy)
    if not abs(r1 - r2) < d < r1 + r2:
        raise ValueError("cloud lobes do not overlap")
    along = (r1 * r1 - r2 * r2 + d * d) / (2 * d)
    h = math.sqrt(r1 * r1 - along * along)
    mx, my = x1 + along * dx / d, y1 + along * dy / d
    p = (mx + h * dy / d, my - h * dx / d)
    q = (mx - h * dy / d, my + h * dx / d)
    return p if p[1] < q[1] else q


def angle_of(circle, point):
    cx, cy, _ = circle
    return math.atan2(point[1] - cy, point[0] - cx)


def cloud_path(cr):
    """Outline of the cloud: arcs over the top from the lower left lobe's bottom
    to the right lobe's bottom, closed by the flat base."""
    joins = [upper_intersection(CLOUD[i], CLOUD[i + 1]) for i in range(len(CLOUD) - 1)]
    first, last = CLOUD[0], CLOUD[-1]
    cr.new_path()
    # Angles grow clockwise on screen (y points down); pi/2 is a circle's bottom.
    cr.arc(first[0], first[1], first[2], math.pi / 2, angle_of(first, joins[0]))
    for i in range(1, len(CLOUD) - 1):
        c = CLOUD[i]
        cr.arc(c[0], c[1], c[2], angle_of(c, joins[i - 1]), angle_of(c, joins[i]))
    cr.arc(last[0], last[1], last[2], angle_of(last, joins[-1]), math.pi / 2)
    cr.close_path()


def z_path(cr):
    """The monogram as one closed polygon: top bar, diagonal, bottom bar."""
    x0, y0, x1, y1 = Z_BOX
    t = Z_THICKNESS
    # Horizontal width of the diagonal so its perpendicular weight equals t.
    run, rise = (x1 - x0), (y1 - y0 - 2 * t)
    dw = t * math.hypot(run, rise) / rise
    pts = [
        (x0, y0),
        (x1, y0),
        (x1, y0 + t),
        (x0 + dw, y1 - t),
        (x1, y1 - t),
        (x1, y1),
        (x0, y1),
        (x0, y1 - t),
        (x1 - dw, y0 + t),
        (x0, y0 + t),
    ]
    cr.new_path()
    cr.move_to(*pts[0])
    for p in pts[1:]:
        cr.line_to(*p)
    cr.close_path()


def draw_logo(cr, colour, weight=1.0, grow=0.0):
    """The logo in one flat colour on the 119 x 88 canvas of the current matrix.
    weight > 1 thickens the strokes for very small renderings; grow widens every
    edge outwards by that many units (the tray pictures' outline)."""
    cr.save()
    cr.set_source_rgb(*rgb(colour))
    cr.set_line_join(cairo.LINE_JOIN_ROUND)
    cr.set_line_cap(cairo.LINE_CAP_ROUND)
    cloud_path(cr)
    cr.set_line_width(CLOUD_STROKE * weight + 2 * grow)
    cr.stroke()
    z_path(cr)
    cr.fill_preserve()
    # A thin round-joined stroke softens the monogram's corners.
    cr.set_line_width(1.5 * weight + 2 * grow)
    cr.stroke()
    cr.restore()


def new_surface(w, h):
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
    cr = cairo.Context(surface)
    cr.set_antialias(cairo.ANTIALIAS_GOOD)
    return surface, cr


def png_bytes(surface):
    buf = io.BytesIO()
    surface.write_to_png(buf)
    return buf.getvalue()


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def coverage(grow):
    """The logo's coverage (0-255 per pixel, row by row) on its own canvas."""
    w, h = int(LOGO_W), int(LOGO_H)
    mask = cairo.ImageSurface(cairo.FORMAT_A8, w, h)
    cr = cairo.Context(mask)
    cr.set_antialias(cairo.ANTIALIAS_GOOD)
    draw_logo(cr, "#000000", grow=grow)
    mask.flush()
    data, stride = bytes(mask.get_data()), mask.get_stride()
    return [data[y * stride : y * stride + w] for y in range(h)]


def tray_picture(colour):
    """The logo in the given colour over its dark outline, written as 8-bit
    RGBA from two coverage masks. The colours are mixed here, not by Cairo's
    PNG writer, which would un-premultiply the edge pixels and shift them."""
    w, h = int(LOGO_W), int(LOGO_H)
    fill, outline = coverage(0.0), coverage(OUTLINE)
    fr, fg, fb = rgb(colour)
    orr, og, ob = rgb(OUTLINE_COLOUR)
    raw = bytearray()
    for y in range(h):
        raw.append(0)  # filter: none
        for x in range(w):
            fa = fill[y][x] / 255.0
            oa = outline[y][x] / 255.0 * OUTLINE_ALPHA * (1.0 - fa)
            a = fa + oa
            if a <= 0.0:
                raw += b"\0\0\0\0"
                continue
            mix = [(f * fa + o * oa) / a for f, o in ((fr, orr), (fg, og), (fb, ob))]
            raw += bytes([round(c * 255) for c in mix] + [round(a * 255)])
    ihdr = struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)
    return (
        b"\x89PNG\r\n\x1a\n"
        + png_chunk(b"IHDR", ihdr)
        + png_chunk(b"IDAT", zlib.compress(bytes(raw), 9))
        + png_chunk(b"IEND", b"")
    )


def rounded_square(cr, x, y, size, radius):
    cr.new_path()
    cr.arc(x + size - radius, y + radius, radius, -math.pi / 2, 0)
    cr.arc(x + size - radius, y + size - radius, radius, 0, math.pi / 2)
    cr.arc(x + radius, y + size - radius, radius, math.pi / 2, math.pi)
    cr.arc(x + radius, y + radius, radius, math.pi, 3 * math.pi / 2)
    cr.close_path()


def bundle_icon(size):
    surface, cr = new_surface(size, size)
    margin = size / 16.0
    side = size - 2 * margin
    rounded_square(cr, margin, margin, side, side * 0.225)
    gradient = cairo.LinearGradient(0, margin, 0, margin + side)
    gradient.add_color_stop_rgb(0, *rgb(BADGE_TOP))
    gradient.add_color_stop_rgb(1, *rgb(BADGE_BOTTOM))
    cr.set_source(gradient)
    cr.fill()
    # The logo takes 72 % of the badge's width, centred.
    scale = side * 0.72 / LOGO_W
    cr.translate(size / 2.0 - LOGO_W * scale / 2.0, size / 2.0 - LOGO_H * scale / 2.0)
    cr.scale(scale, scale)
    weight = 1.0 if size >= 64 else 1.0 + (64 - size) / 64.0
    draw_logo(cr, "#FFFFFF", weight)
    return surface


def icns(chunks):
    """Apple icon container: 'icns', total length, then (type, length, PNG) chunks."""
    body = b"".join(struct.pack(">4sI", kind, 8 + len(data)) + data for kind, data in chunks)
    return struct.pack(">4sI", b"icns", 8 + len(body)) + body


def ico(images):
    """Windows icon container with PNG-compressed entries; images is [(size, png)]."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return header + entries + blobs


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def preview(path):
    """Tray pictures at panel size (24 px tall) and magnified, on dark and light panels."""
    names = list(TRAY_COLOURS)
    pictures = [cairo.ImageSurface.create_from_png(os.path.join(HERE, n)) for n in names]
    tray_h = 24.0
    tray_scale = tray_h / LOGO_H
    cell_small = 40
    big_scale = 1.0
    cell_big_w = int(LOGO_W * big_scale) + 16
    width = max(len(names) * cell_small, len(names) * cell_big_w) + 16
    band_h = 32 + int(LOGO_H * big_scale) + 16
    surface, cr = new_surface(width, 2 * band_h)
    for band, bg in enumerate(("#2B2B2B", "#EDEDED")):
        top = band * band_h
        cr.set_source_rgb(*rgb(bg))
        cr.rectangle(0, top, width, band_h)
        cr.fill()
        for i, pic in enumerate(pictures):
            # Panel size, drawn the way a panel scales an image.
            cr.save()
            cr.translate(8 + i * cell_small, top + 4)
            cr.scale(tray_scale, tray_scale)
            cr.set_source_surface(pic, 0, 0)
            cr.get_source().set_filter(cairo.FILTER_GOOD)
            cr.paint()
            cr.restore()
            # Full size, for the shapes.
            cr.save()
            cr.translate(8 + i * cell_big_w, top + 32)
            cr.set_source_surface(pic, 0, 0)
            cr.paint()
            cr.restore()
    surface.write_to_png(path)


def main(argv):
    for name, colour in TRAY_COLOURS.items():
        write(os.path.join(HERE, name), tray_picture(colour))

    sizes = (16, 24, 32, 48, 64, 128, 256, 512, 1024)
    pngs = {s: png_bytes(bundle_icon(s)) for s in sizes}
    write(os.path.join(HERE, "32x32.png"), pngs[32])
    write(os.path.join(HERE, "128x128.png"), pngs[128])
    write(os.path.join(HERE, "128x128@2x.png"), pngs[256])
    write(
        os.path.join(HERE, "icon.icns"),
        icns(
            [
                (b"icp4", pngs[16]),
                (b"icp5", pngs[32]),
                (b"ic11", pngs[32]),  # 16 @2x
                (b"ic12", pngs[64]),  # 32 @2x
                (b"ic07", pngs[128]),
                (b"ic13", pngs[256]),  # 128 @2x
                (b"ic08", pngs[256]),
                (b"ic14", pngs[512]),  # 256 @2x
                (b"ic09", pngs[512]),
                (b"ic10", pngs[1024]),  # 512 @2x
            ]
        ),
    )
    ico_sizes = (16, 24, 32, 48, 64, 128, 256)
    write(os.path.join(HERE, "icon.ico"), ico([(s, pngs[s]) for s in ico_sizes]))
    write(os.path.join(ROOT, "pages", "assets", "app-icon.png"), pngs[128])

    if len(argv) == 3 and argv[1] == "--preview":
        preview(argv[2])
    elif len(argv) != 1:
        sys.stderr.write("usage: draw_icons.py [--preview PATH]\n")
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
