#!/usr/bin/python3
"""Draws the Sorvane editor background.

    /usr/bin/python3 resources/draw_background.py [output.png]

Writes a 1600 x 800 RGB PNG (default: background.png next to this script).
The picture is drawn twice the editor size so it stays sharp on HiDPI
screens; the editor shows it at 800 x 400.

Everything except the knob discs is drawn at SS times the final size and
scaled down with a Lanczos filter. The discs are laid on afterwards at final
size from an exact coverage mask, so their insides are one flat colour and
only the rim pixels are blended.

Needs Pillow and the Inter typeface (Debian: python3-pil, fonts-inter).
Output is deterministic: no randomness anywhere.
"""

import math
import sys
from pathlib import Path

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

W, H = 1600, 800
SS = 4  # supersampling factor for everything but the discs

FONT_DIR = Path("/usr/share/fonts/opentype/inter")

BLUE = (46, 163, 248)
GREEN = (20, 196, 122)
WHITE = (244, 246, 250)
SOFT_WHITE = (226, 230, 236)

# Positions are pixel indices: pixel (i, j) has its centre at (i, j), so a
# half-integer position lies on the seam between two pixels.
BIG_DISC_D = 304
SMALL_DISC_D = 116
DISCS = [  # (centre x, centre y, diameter, colour)
    (331.5, 359.0, BIG_DISC_D, BLUE),      # drive
    (1267.5, 359.0, BIG_DISC_D, BLUE),     # tone
    (609.0, 684.5, SMALL_DISC_D, GREEN),   # input
    (799.5, 684.5, SMALL_DISC_D, GREEN),   # mix
    (990.0, 684.5, SMALL_DISC_D, GREEN),   # output
]

# Knob captions: (text, centre x, centre y, ink width, ink height).
BIG_LABELS = [
    ("DRIVE", 332.0, 542.0, 169, 35),
    ("TONE", 1266.5, 542.0, 156, 35),
]
SMALL_LABELS = [
    ("IN", 609.5, 766.0, 32, 23),
    ("MIX", 801.0, 766.0, 63, 23),
    ("OUT", 990.5, 766.0, 74, 23),
]

CENTRE_X = 799.5  # the picture's axis of symmetry (between the big discs)


# --------------------------------------------------------------------------
# small helpers

def lerp(a, b, t):
    return a + (b - a) * t


def mix(c1, c2, t):
    return tuple(round(lerp(a, b, t)) for a, b in zip(c1, c2))


def smoothstep(e0, e1, x):
    t = min(1.0, max(0.0, (x - e0) / (e1 - e0)))
    return t * t * (3 - 2 * t)


def s(v):
    """Pixel-index coordinate -> supersampled continuous coordinate."""
    return (v + 0.5) * SS


def font(name, size):
    path = FONT_DIR / f"{name}.otf"
    if not path.exists():
        sys.exit(f"missing {path}: install the Debian package fonts-inter")
    return ImageFont.truetype(str(path), size)


def horizontal_ramp(width, height, stops):
    """RGB image whose colour runs through `stops` [(t, rgb), ...] left to right."""
    row = []
    for x in range(width):
        t = x / max(1, width - 1)
        for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
            if t0 <= t <= t1:
                row.append(mix(c0, c1, (t - t0) / (t1 - t0)))
                break
    strip = Image.new("RGB", (width, 1))
    strip.putdata(row)
    return strip.resize((width, height), Image.NEAREST)


def lay_colour(canvas, colour, mask, opacity=1.0, at=(0, 0)):
    """Paint `colour` (an RGB tuple or an RGB image) through `mask` onto canvas."""
    if opacity < 1.0:
        mask = mask.point(lambda v: round(v * opacity))
    if isinstance(colour, tuple):
        colour = Image.new("RGB", mask.size, colour)
    layer = colour.convert("RGBA")
    layer.putalpha(mask)
    canvas.alpha_composite(layer, dest=at)


# --------------------------------------------------------------------------
# lettering

def tracked_mask(text, face, size, tracking):
    """White-on-black mask of `text` with extra letter spacing, cropped to ink."""
    f = font(face, size)
    pad = size
    width = int(f.getlength(text) + tracking * len(text) + 2 * pad)
    mask = Image.new("L", (width, 2 * size + 2 * pad), 0)
    d = ImageDraw.Draw(mask)
    for i, ch in enumerate(text):
        x = pad + f.getlength(text[:i]) + tracking * i
        d.text((x, pad), ch, font=f, fill=255)
    return mask.crop(mask.getbbox())


def fit_lettering(text, face, ink_w, ink_h, size=None):
    """Choose size (unless given) and spacing so the ink box is ink_w x ink_h."""
    def ink_height(sz):
        _, top, _, bottom = font(face, sz).getbbox(text)
        return bottom - top

    if size is None:
        size = min(range(8, 800), key=lambda sz: abs(ink_height(sz) - ink_h * SS))
    w0 = tracked_mask(text, face, size, 0).width
    tracking = (ink_w * SS - w0) / max(1, len(text) - 1)
    return size, tracking


def place_lettering(canvas, mask, cx, cy, colour, opacity=1.0):
    """Centre the mask's ink box on the pixel-index point (cx, cy)."""
    x = round(s(cx) - mask.width / 2)
    y = round(s(cy) - mask.height / 2)
    lay_colour(canvas, colour, mask, opacity, at=(x, y))


def draw_captions(canvas):
    # Each caption is fitted on its own so its ink fills the box exactly; the
    # round O of TONE and OUT costs them a hair of size, too little to see.
    for labels, face, colour in ((BIG_LABELS, "Inter-Medium", WHITE),
                                 (SMALL_LABELS, "Inter-Regular", SOFT_WHITE)):
        for text, cx, cy, w, h in labels:
            size, tracking = fit_lettering(text, face, w, h)
            place_lettering(canvas, tracked_mask(text, face, size, tracking), cx, cy, colour)


def draw_title(canvas):
    # Name: light, widely spaced capitals, ink from row 23 to row 78.
    name_h = 56
    name_size, _ = fit_lettering("SORVANE", "Inter-Light", 0, name_h)
    name = tracked_mask("SORVANE", "Inter-Light", name_size, name_size * 0.42)
    place_lettering(canvas, name, CENTRE_X, 23 + (name_h - 1) / 2, WHITE)

    # Subtitle, small and quiet, with hairlines running out to either side.
    sub_size, _ = fit_lettering("HARMONIC EXCITER", "Inter-Medium", 0, 12)
    sub = tracked_mask("HARMONIC EXCITER", "Inter-Medium", sub_size, sub_size * 0.55)
    sub_cy = 108
    place_lettering(canvas, sub, CENTRE_X, sub_cy, (150, 162, 178))

    half = sub.width / SS / 2
    gap, run = 22, 120
    for side in (-1, 1):
        x0 = CENTRE_X + side * (half + gap)
        x1 = CENTRE_X + side * (half + gap + run)
        lo, hi = sorted((x0, x1))
        ramp = horizontal_ramp(round((hi - lo) * SS), SS,
                               [(0, BLUE), (1, GREEN)] if side < 0 else [(0, GREEN), (1, BLUE)])
        # brightest next to the words, dying away outwards
        fade = Image.new("L", ramp.size)
        fade.putdata([round(255 * (t if side < 0 else 1 - t))
                      for t in (x / (ramp.width - 1) for x in range(ramp.width))]
                     * ramp.height)
        lay_colour(canvas, ramp, fade, 0.55, at=(round(s(lo)), round(s(sub_cy) - SS / 2)))

    # A long hairline closes the header at row 140, brightest in the middle.
    y = round(s(139.5) - SS / 2)
    x0, x1 = 96, 1503
    length = round((x1 - x0) * SS)
    fade = Image.new("L", (length, SS))
    fade.putdata([round(255 * math.sin(math.pi * x / (length - 1)) ** 2)
                  for x in range(length)] * SS)
    lay_colour(canvas, (62, 70, 84), fade, 0.9, at=(round(s(x0)), y))

    # A short accent in the knob colours on the hairline's centre.
    acc_w = 64
    acc = horizontal_ramp(acc_w * SS, SS * 2, [(0, BLUE), (1, GREEN)])
    lay_colour(canvas, acc, Image.new("L", acc.size, 255), 0.9,
               at=(round(s(CENTRE_X) - acc.width / 2), round(s(139.5) - SS)))


# --------------------------------------------------------------------------
# the picture in the middle: a sine gathering harmonics, and its spectrum

ART_X0, ART_X1 = 548, 1051   # pixel-index extent of the illustration


def glow_line(canvas, points, width, colours, opacity=1.0, glow=0.0, edge_fade=60):
    """Stroke a polyline (supersampled coords) with a left-to-right colour ramp,
    fading in and out over `edge_fade` pixels at its ends, with optional glow."""
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    pad = 24 * SS
    bx0, by0 = int(min(xs)) - pad, int(min(ys)) - pad
    bx1, by1 = int(max(xs)) + pad, int(max(ys)) + pad
    size = (bx1 - bx0, by1 - by0)

    mask = Image.new("L", size, 0)
    ImageDraw.Draw(mask).line([(x - bx0, y - by0) for x, y in points],
                              fill=255, width=round(width * SS), joint="curve")
    if glow > 0:
        halo = mask.filter(ImageFilter.GaussianBlur(6 * SS))
        halo = halo.point(lambda v: min(255, round(v * glow)))
        mask = ImageChops.lighter(mask, halo)

    # fade the ends into the dark
    fade_row = []
    lo, hi = min(xs) - bx0, max(xs) - bx0
    for x in range(size[0]):
        fade_row.append(round(255 * smoothstep(lo, lo + edge_fade * SS, x)
                              * (1 - smoothstep(hi - edge_fade * SS, hi, x))))
    fade = Image.new("L", (size[0], 1))
    fade.putdata(fade_row)
    mask = ImageChops.multiply(mask, fade.resize(size, Image.NEAREST))

    ramp = horizontal_ramp(size[0], size[1], colours)
    lay_colour(canvas, ramp, mask, opacity, at=(bx0, by0))


def draw_waveform(canvas):
    cy, amp = 276, 64
    x0, x1 = ART_X0 + 8, ART_X1 - 8
    cycles = 3.5
    pts = []
    n = (x1 - x0) * SS
    for i in range(n + 1):
        x = x0 + i / SS
        t = (x - x0) / (x1 - x0)
        phase = 2 * math.pi * cycles * t
        # drive rises across the picture: a pure sine on the left slowly
        # saturates into a fuller, round-shouldered wave on the right
        drive = lerp(0.05, 2.4, smoothstep(0.1, 0.95, t))
        v = math.tanh(drive * math.sin(phase)) / math.tanh(drive)
        pts.append((s(x), s(cy - amp * v)))

    # a quiet zero line behind it all
    glow_line(canvas, [(s(ART_X0), s(cy)), (s(ART_X1), s(cy))], 1.0,
              [(0, (90, 100, 118)), (1, (90, 100, 118))], opacity=0.35, edge_fade=140)

    # two faint echoes behind the main trace give it some depth
    for k, op in ((2, 0.16), (1, 0.28)):
        echo = [(x, y + k * 9 * SS) for x, y in pts]
        glow_line(canvas, echo, 1.0, [(0, BLUE), (1, GREEN)], opacity=op, edge_fade=90)
    glow_line(canvas, pts, 2.0, [(0, BLUE), (0.5, mix(BLUE, GREEN, 0.5)), (1, GREEN)],
              opacity=0.85, glow=0.35, edge_fade=70)


def draw_spectrum(canvas):
    base_y = 548
    first_x, step, count = 584, 31, 15
    top_h = 148

    # faint level grid
    for level in range(1, 5):
        y = base_y - top_h * level / 4
        glow_line(canvas, [(s(ART_X0 + 10), s(y)), (s(ART_X1 - 10), s(y))], 1.0,
                  [(0, (80, 90, 106)), (1, (80, 90, 106))], opacity=0.22, edge_fade=120)

    # baseline
    glow_line(canvas, [(s(ART_X0), s(base_y)), (s(ART_X1), s(base_y))], 1.5,
              [(0, BLUE), (0.5, (90, 100, 118)), (1, GREEN)], opacity=0.55, edge_fade=110)

    # fundamental, then the added harmonics tapering away
    for k in range(1, count + 1):
        x = first_x + (k - 1) * step
        h = top_h if k == 1 else top_h * 0.58 * 0.85 ** (k - 2)
        t = (k - 1) / (count - 1)
        colour = BLUE if k == 1 else mix(mix(BLUE, GREEN, 0.35), GREEN, t)
        op = 0.95 if k == 1 else lerp(0.85, 0.45, t)
        # stem: fades in from the baseline towards its tip
        stem_w = 4 if k == 1 else 2
        height = round(h * SS)
        if height > 0:
            stem = Image.new("L", (stem_w * SS, height))
            stem.putdata([round(255 * (0.15 + 0.85 * (1 - y / height) ** 1.5))
                          for y in range(height) for _ in range(stem_w * SS)])
            lay_colour(canvas, colour, stem, op,
                       at=(round(s(x) - stem_w * SS / 2), round(s(base_y) - height)))
        # tip
        r = (5.0 if k == 1 else 3.5) * SS
        tx, ty = s(x), s(base_y - h)
        dot = Image.new("L", (round(4 * r), round(4 * r)), 0)
        ImageDraw.Draw(dot).ellipse((r, r, 3 * r, 3 * r), fill=255)
        halo = dot.filter(ImageFilter.GaussianBlur(r * 0.9)).point(lambda v: round(v * 0.5))
        lay_colour(canvas, colour, ImageChops.lighter(dot, halo), op,
                   at=(round(tx - 2 * r), round(ty - 2 * r)))


# --------------------------------------------------------------------------
# ground, rings and discs

def draw_ground(size):
    """Near-black ground: a touch lighter at the top, a soft lift mid-window."""
    w, h = size
    vertical = Image.linear_gradient("L").resize((w, h), Image.BILINEAR)
    radial = Image.radial_gradient("L").resize((w, h), Image.BILINEAR)
    darkness = ImageChops.add(vertical.point(lambda v: round(v * 0.45)),
                              radial.point(lambda v: round(v * 0.55)))
    top, bottom = (21, 23, 28), (10, 11, 14)
    channels = [darkness.point(lambda v, a=a, b=b: round(lerp(a, b, v / 255)))
                for a, b in zip(top, bottom)]
    return Image.merge("RGB", channels).convert("RGBA")


def draw_rings(canvas):
    """Thin quiet rings just outside each disc. Each ring opens at the top,
    where the editor prints the knob's value, and fades in from the opening."""
    for cx, cy, dia, _ in DISCS:
        r = (dia / 2 + 7) * SS
        gap = 24 if dia == BIG_DISC_D else 34      # half-opening, degrees
        x, y = s(cx), s(cy)
        box = (round(x - r - 2 * SS), round(y - r - 2 * SS))
        mask = Image.new("L", (round(2 * r) + 4 * SS, round(2 * r) + 4 * SS), 0)
        d = ImageDraw.Draw(mask)
        bbox = (x - r - box[0], y - r - box[1], x + r - box[0], y + r - box[1])
        for deg in range(360):
            # Pillow measures angles clockwise from three o'clock: top is 270
            away = abs((deg + 0.5 - 270 + 180) % 360 - 180)
            level = round(255 * smoothstep(gap, gap + 50, away))
            if level:
                d.arc(bbox, deg, deg + 1.5, fill=level, width=round(1.5 * SS))
        lay_colour(canvas, (40, 46, 56), mask, at=box)


def disc_coverage(cx, cy, dia, sub=8):
    """Coverage mask (box, L image) of a disc centred on pixel index (cx, cy).

    Pixels wholly inside get 255, wholly outside 0; rim pixels are sampled
    sub x sub times."""
    r = dia / 2
    x0, x1 = math.floor(cx - r) - 1, math.ceil(cx + r) + 2
    y0, y1 = math.floor(cy - r) - 1, math.ceil(cy + r) + 2
    mask = Image.new("L", (x1 - x0, y1 - y0), 0)
    px = mask.load()
    r2 = r * r
    for j in range(y0, y1):
        for i in range(x0, x1):
            # the pixel spans [i - 0.5, i + 0.5] x [j - 0.5, j + 0.5]
            corners = [((i + a) - cx) ** 2 + ((j + b) - cy) ** 2
                       for a in (-0.5, 0.5) for b in (-0.5, 0.5)]
            if max(corners) <= r2:
                px[i - x0, j - y0] = 255
                continue
            nx = max(0.0, abs(i - cx) - 0.5)  # nearest point of the pixel
            ny = max(0.0, abs(j - cy) - 0.5)
            if nx * nx + ny * ny >= r2:
                continue
            hits = 0
            for a in range(sub):
                for b in range(sub):
                    dx = i - 0.5 + (a + 0.5) / sub - cx
                    dy = j - 0.5 + (b + 0.5) / sub - cy
                    hits += dx * dx + dy * dy <= r2
            px[i - x0, j - y0] = round(255 * hits / (sub * sub))
    return mask, (x0, y0)


def lay_discs(picture):
    for cx, cy, dia, colour in DISCS:
        mask, origin = disc_coverage(cx, cy, dia)
        picture.paste(Image.new("RGB", mask.size, colour), origin, mask)


# --------------------------------------------------------------------------

def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).with_name("background.png")

    canvas = draw_ground((W * SS, H * SS))
    draw_title(canvas)
    draw_waveform(canvas)
    draw_spectrum(canvas)
    draw_rings(canvas)
    draw_captions(canvas)

    picture = canvas.convert("RGB").resize((W, H), Image.LANCZOS)
    lay_discs(picture)
    picture.save(out, "PNG", optimize=True)
    print(f"wrote {out} ({picture.width} x {picture.height})")


if __name__ == "__main__":
    main()
